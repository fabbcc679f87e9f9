// The build step refuses catalogue data that does not match its declarations.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <map>
#include <string>

namespace {

using Texts = std::map<std::string, std::string>; // language -> JSON object text

// ASSERT_TRUE returns from this helper only, which is why it is void: a failed open is recorded
// but the caller carries on. The file is closed when f goes out of scope, so the content is on
// disk before the generator starts.
void write(const QString& path, const std::string& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

struct GeneratorRun {
    int exitCode;
    QString stderrText;
};

// Writes the argument declarations and one JSON file per language into dir, runs the generator on
// them and returns its exit code and error output. An override replaces a language's whole object,
// so a case must repeat the keys it wants to keep.
GeneratorRun generate(const testsupport::TempDir& dir, const std::string& args, const Texts& overrides)
{
    // This set is valid as it stands. The empty zh_Hant object is accepted, whereas a key missing
    // from ja is an error. The doubled quotes in ko stand for a literal apostrophe and leave the
    // placeholder active.
    Texts texts = {
        {"en", R"({"a": "It's {name}", "b": "{n, plural, one {1 day} other {{n} days}}"})"},
        {"es", R"({"a": "Es {name}", "b": "{n, plural, one {1 día} other {{n} días}}"})"},
        {"ja", R"({"a": "{name} です", "b": "{n} 日"})"},
        {"ko", R"({"a": "''{name}''", "b": "{n}일"})"},
        {"zh", R"({"a": "是 {name}", "b": "{n} 天"})"},
        {"zh_Hant", R"({})"},
    };
    for (const auto& [lang, text] : overrides)
        texts[lang] = text;
    write(dir.file("args.json"), args);
    for (const auto& [lang, text] : texts)
        write(dir.file(QString::fromStdString(lang) + ".json"), text);
    QProcess p;
    p.start(QStringLiteral(L10N_PYTHON),
            {QStringLiteral(L10N_GENERATOR), "--data", dir.path(), "--out", dir.file("out")});
    // EXPECT is needed here, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

const std::string kArgs =
    R"({"a": [{"name": "name", "type": "text"}], "b": [{"name": "n", "type": "integer"}]})";

TEST(CatalogueGenerator, AcceptsConsistentData)
{
    testsupport::TempDir dir;
    const GeneratorRun run = generate(dir, kArgs, {});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    EXPECT_TRUE(QFile::exists(dir.file("out/app_localizations_ko.cpp")));
}

// Each case breaks one rule and leaves the other languages valid. In the ko case, single quotes
// turn {name} into plain text, so the argument counts as unused.
TEST(CatalogueGenerator, RejectsDataThatDisagreesWithTheDeclarations)
{
    const struct {
        const char* what;
        std::string args;
        Texts texts;
        const char* message;
    } cases[] = {
        {"missing key", kArgs, {{"ja", R"({"a": "{name}"})"}}, "ja.json: missing keys b"},
        {"undeclared key", kArgs, {{"zh_Hant", R"({"c": "x"})"}}, "undeclared key c"},
        {"unknown placeholder", kArgs, {{"es", R"({"a": "{nombre}", "b": "{n}"})"}}, "es.json: a uses undeclared"},
        {"dropped argument", kArgs, {{"zh", R"({"a": "是", "b": "{n} 天"})"}}, "zh.json: a must use exactly"},
        {"quote hides placeholder", kArgs, {{"ko", R"({"a": "'{name}'", "b": "{n}"})"}}, "ko.json: a must use"},
        {"plural on text", R"({"a": [{"name": "name", "type": "text"}], "b": [{"name": "n", "type": "text"}]})", {},
         "pluralises the non-integer n"},
        {"plural without other", kArgs, {{"en", R"({"a": "{name}", "b": "{n, plural, one {x}}"})"}}, "'other'"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const GeneratorRun run = generate(dir, c.args, c.texts);
        EXPECT_NE(run.exitCode, 0) << c.what;
        // The message is checked as well as the exit code, since a crash or a missing interpreter
        // would also give a failure.
        EXPECT_TRUE(run.stderrText.contains(QString::fromUtf8(c.message))) << c.what << ": " << run.stderrText.toStdString();
    }
}

} // namespace
