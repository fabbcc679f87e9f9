// Checks over every key of every language: the data agrees with the declared arguments, the
// generated code renders exactly what ICU renders from the same text, and the English (and the
// other quoted) texts read as required.
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_registry.h"
#include "platform/json/json.h"

#include "tests/app/l10n/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unicode/messagepattern.h>
#include <unicode/msgfmt.h>

#include <map>
#include <set>
#include <string>

namespace {

// Each name serves both as the stem of a data file and as the tag of a catalogue, so a new
// language needs an entry here to be covered by the loops below.
const char* const kLanguages[] = {"en", "es", "ja", "ko", "zh", "zh_Hant"};

Json loadJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return Json::parse(f.readAll().toStdString());
}

// The directory is a string literal set by the build and joined at compile time. The stem is a
// language from kLanguages, or "args" for the declarations.
Json dataFile(const std::string& stem)
{
    return loadJson(QStringLiteral(L10N_DATA_DIR "/") + QString::fromStdString(stem) + ".json");
}

const AppLocalizations& catalogue(const std::string& lang)
{
    return lookupAppLocalizations(AppLocale::fromTag(QString::fromStdString(lang)));
}

// Both string types hold UTF-16, so the code units are copied as they are, without conversion.
icu::UnicodeString icu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

// The length is passed along because the buffer of an ICU string need not end in a null.
QString qt(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// The effective text of a key: Traditional Chinese falls back to Simplified Chinese.
std::string textOf(const std::map<std::string, Json>& data, const std::string& lang, const std::string& key)
{
    const Json& own = data.at(lang);
    if (own.contains(key))
        return own.at(key).get<std::string>();
    // Only Traditional Chinese has another catalogue to fall back to. For the other languages this
    // asks the same data again, so a missing key makes at() throw and does not pass as an empty
    // text.
    return data.at(lang == "zh_Hant" ? "zh" : lang).at(key).get<std::string>();
}

// The files are read once for the whole suite and shared by its tests through static members. The
// tests must only read them, because a change would carry over into the tests that run later.
class CatalogueLint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        args_ = new Json(dataFile("args"));
        data_ = new std::map<std::string, Json>;
        for (const char* lang : kLanguages)
            (*data_)[lang] = dataFile(lang);
    }
    static void TearDownTestSuite()
    {
        delete args_;
        delete data_;
    }

    // For each key, the list of its arguments: each has a "name", a "type" of "integer" or "text",
    // and "unused" set to true where the texts do not mention it.
    static Json* args_;
    // The texts by language and then by key, as they stand in the files. For Traditional Chinese
    // that is only the overrides, so read a text through textOf to get the fallback too.
    static std::map<std::string, Json>* data_;
};

// Static members need a definition outside the class. Both are null until SetUpTestSuite has run.
Json* CatalogueLint::args_ = nullptr;
std::map<std::string, Json>* CatalogueLint::data_ = nullptr;

TEST_F(CatalogueLint, EveryDeclaredKeyHasATextInEveryLanguageAndNothingElse)
{
    // The registry is generated and args.json is data, so a difference in size shows that the two
    // are out of step.
    ASSERT_EQ(l10n::keyRegistry().size(), args_->size());
    for (const char* lang : kLanguages) {
        const Json& texts = data_->at(lang);
        // First no language may bring a key of its own, then each has to cover all declared ones.
        // The first check applies to Traditional Chinese as well, the second does not.
        for (const auto& [key, _] : texts.items())
            EXPECT_TRUE(args_->contains(key)) << lang << ": undeclared " << key;
        if (std::string(lang) == "zh_Hant")
            continue; // only the keys whose text differs from Simplified Chinese
        for (const auto& [key, _] : args_->items())
            EXPECT_TRUE(texts.contains(key)) << lang << ": missing " << key;
    }
}

TEST_F(CatalogueLint, PlaceholdersMatchTheDeclaredArguments)
{
    for (const auto& [key, decl] : args_->items()) {
        std::set<std::string> expected;
        // Holds the unused arguments too, unlike expected, so the type checks below can look up
        // any declared name.
        std::map<std::string, std::string> types;
        for (const Json& a : decl) {
            types[a.at("name")] = a.at("type");
            if (!a.value("unused", false))
                expected.insert(a.at("name").get<std::string>());
        }
        for (const char* lang : kLanguages) {
            const std::string text = textOf(*data_, lang, key);
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            // The parser gives a flat list of parts in which nested arguments appear as well. For
            // a plural whose branches hold further placeholders, the one loop below therefore
            // finds them all.
            icu::MessagePattern pattern(icu(QString::fromStdString(text)), &parseError, status);
            // ASSERT leaves the test at the first text that does not parse, since its parts would
            // mean nothing.
            ASSERT_TRUE(U_SUCCESS(status)) << lang << " " << key << ": " << u_errorName(status);

            std::set<std::string> used;
            for (int32_t i = 0; i < pattern.countParts(); ++i) {
                const icu::MessagePattern::Part& part = pattern.getPart(i);
                if (part.getType() != UMSGPAT_PART_TYPE_ARG_START)
                    continue;
                // The part right after the start of an argument is its name, or its number in a
                // form like "{0}", which the check below rejects.
                const icu::MessagePattern::Part& name = pattern.getPart(i + 1);
                std::string argName;
                pattern.getSubstring(name).toUTF8String(argName);
                EXPECT_EQ(name.getType(), UMSGPAT_PART_TYPE_ARG_NAME) << lang << " " << key << ": numbered argument";
                used.insert(argName);
                const UMessagePatternArgType kind = part.getArgType();
                // Allowed are a plain "{name}", a plural and a select. Styles such as number or
                // date are refused, so integers and texts are the only values a template can
                // format.
                EXPECT_TRUE(kind == UMSGPAT_ARG_TYPE_NONE || kind == UMSGPAT_ARG_TYPE_PLURAL ||
                            kind == UMSGPAT_ARG_TYPE_SELECT)
                    << lang << " " << key << ": argument style of " << argName;
                if (kind == UMSGPAT_ARG_TYPE_PLURAL) {
                    EXPECT_EQ(types[argName], "integer") << lang << " " << key << ": plural of " << argName;
                }
                if (kind == UMSGPAT_ARG_TYPE_SELECT) {
                    EXPECT_EQ(types[argName], "text") << lang << " " << key << ": select on " << argName;
                }
            }
            // The sets have to be equal, which catches a forgotten placeholder as well as a
            // misspelt one. An argument that appears in only one branch of a plural counts as
            // used.
            EXPECT_EQ(used, expected) << lang << " " << key;
        }
    }
}

// Renders a key through the generated code and through ICU's MessageFormat with the same values,
// for integer values that reach each plural form.
TEST_F(CatalogueLint, GeneratedCodeRendersWhatIcuRenders)
{
    // English and Spanish take their singular at 1 and another form at 0, 11 or 21. All values
    // stay below 1000, so thousands separators play no part in the comparison.
    const int integerProbes[] = {0, 1, 2, 5, 11, 21, 100, 731};
    for (const char* lang : kLanguages) {
        const AppLocalizations& l = catalogue(lang);
        const icu::Locale locale(std::string(lang) == "zh_Hant" ? "zh_Hant" : lang);
        for (const l10n::KeyEntry& entry : l10n::keyRegistry()) {
            const std::string text = textOf(*data_, lang, entry.key);
            UErrorCode status = U_ZERO_ERROR;
            // Built once for each key and used for all probes. The locale decides which plural
            // form a number falls into.
            icu::MessageFormat format(icu(QString::fromStdString(text)), locale, status);
            ASSERT_TRUE(U_SUCCESS(status)) << lang << " " << entry.key;

            for (int probe : integerProbes) {
                QVariantList values;
                std::vector<icu::UnicodeString> names;
                // names and formattables match by index, and values follows the same order for the
                // generated code. Each pass of the loop below has to add one item to all three.
                std::vector<icu::Formattable> formattables;
                for (const l10n::ArgSpec& a : entry.args) {
                    names.emplace_back(a.name);
                    if (a.type == l10n::ArgType::Text) {
                        // The value carries the argument's own name, such as "<name>", so two
                        // swapped arguments show up in the output. No branch of a select is likely
                        // to bear such a keyword, so a select renders its "other" branch here.
                        const QString v = QStringLiteral("<%1>").arg(QString::fromUtf8(a.name));
                        values.append(v);
                        formattables.emplace_back(icu(v));
                    } else {
                        values.append(probe);
                        formattables.emplace_back(static_cast<int32_t>(probe));
                    }
                }
                icu::UnicodeString expected;
                // ICU functions return without doing anything when they are handed a failed
                // status, so it is reset before each call.
                status = U_ZERO_ERROR;
                format.format(names.data(), formattables.data(), static_cast<int32_t>(names.size()), expected,
                              status);
                ASSERT_TRUE(U_SUCCESS(status)) << lang << " " << entry.key;
                EXPECT_EQ(entry.render(l, values), qt(expected)) << lang << " " << entry.key << " with " << probe;
                // Without arguments the text is the same for every probe, so one pass is enough.
                if (entry.args.empty())
                    break;
            }
        }
    }
}

// The English texts, and the other languages' texts that are prescribed, read exactly as recorded.
// Text arguments are passed as "{name}" and integers as marker numbers that are then written back
// as "{name}", so a recorded template compares directly.
TEST_F(CatalogueLint, TextsReadAsRecorded)
{
    const Json expected = loadJson(QStringLiteral(L10N_EXPECTED_TEXTS));
    std::map<std::string, const l10n::KeyEntry*> byKey;
    for (const l10n::KeyEntry& e : l10n::keyRegistry())
        byKey[e.key] = &e;
    // Only English has to be complete. The other languages in the file list just the texts that
    // are prescribed for them.
    ASSERT_EQ(expected.at("en").size(), byKey.size()) << "every English text is recorded";

    for (const auto& [lang, texts] : expected.items()) {
        const AppLocalizations& l = catalogue(lang);
        for (const auto& [key, want] : texts.items()) {
            // ASSERT and not EXPECT, because byKey[key] would add a null pointer for an unknown
            // key and the next line would follow it.
            ASSERT_TRUE(byKey.count(key)) << key;
            const l10n::KeyEntry& entry = *byKey[key];
            // Renders the entry for a comparison with its template. With one set, the argument
            // called pluralArg gets the value 1 to reach the singular; any other integer gets a
            // marker.
            auto render = [&](const std::string& pluralArg, bool one) {
                QVariantList values;
                std::vector<std::pair<QString, QString>> markers;
                int marker = 987650;
                for (const l10n::ArgSpec& a : entry.args) {
                    const QString placeholder = QStringLiteral("{%1}").arg(QString::fromUtf8(a.name));
                    if (a.type == l10n::ArgType::Text) {
                        values.append(placeholder);
                    } else if (one && pluralArg == a.name) {
                        // The 1 is not written back, so a recorded singular shows the digit itself
                        // where the text prints the count.
                        values.append(1);
                    } else {
                        // Each integer gets a number of its own, 987650, then 987651 and so on, so
                        // that two of them can be told apart in the output. They are large enough
                        // to select the "other" form.
                        values.append(marker);
                        markers.emplace_back(QString::number(marker), placeholder);
                        ++marker;
                    }
                }
                QString out = entry.render(l, values);
                // For an argument called count, "987650 agents" becomes "{count} agents". The
                // replacement looks for the plain digits, so it depends on the number being
                // printed without separators.
                for (const auto& [from, to] : markers)
                    out.replace(from, to);
                return out;
            };
            // A recorded text is either one string, or an object that names its plural argument
            // under "plural" and gives the two forms under "one" and "other".
            if (want.is_string()) {
                EXPECT_EQ(render({}, false), QString::fromStdString(want.get<std::string>())) << lang << " " << key;
            } else {
                const std::string arg = want.at("plural");
                EXPECT_EQ(render(arg, true), QString::fromStdString(want.at("one").get<std::string>()))
                    << lang << " " << key << " (one)";
                EXPECT_EQ(render(arg, false), QString::fromStdString(want.at("other").get<std::string>()))
                    << lang << " " << key << " (other)";
            }
        }
    }
}

TEST_F(CatalogueLint, TraditionalChineseOverridesOnlyWhatDiffers)
{
    const AppLocalizations& zh = catalogue("zh");
    const AppLocalizations& hant = catalogue("zh_Hant");
    // An override that repeats the Simplified text would hide later changes to it, because the
    // fallback would no longer apply to that key.
    for (const auto& [key, text] : data_->at("zh_Hant").items())
        EXPECT_NE(text, data_->at("zh").at(key)) << key << " repeats the Simplified Chinese text";
    EXPECT_EQ(hant.commonCancel(), zh.commonCancel());
    // Equal addresses mean that both catalogues return a reference to the same string, which a
    // copy with the same content would not pass.
    EXPECT_EQ(&hant.commonCancel(), &zh.commonCancel()); // inherited, not copied
    EXPECT_NE(hant.commonSave(), zh.commonSave());
}

// Traditional Chinese inherits a Simplified Chinese text only when it reads the same in both
// scripts. The characters below are the Simplified-only forms among those the catalogue uses.
TEST_F(CatalogueLint, TraditionalChineseInheritsOnlyScriptNeutralTexts)
{
    // The list covers the characters in use, so a new Simplified text that brings in another such
    // form needs it added here to be caught.
    const QString simplifiedOnly = QStringLiteral("与专丢严个临为举么义书于仅从仓们优会传体侧储儿关内册写决况准减凭击则刚创删别办务动区协单占历压参发变号后吗启员响团围国图墙声处备复头夹实审宽对导将尽层属带帮并库应开异张弹强归当录忆态总户托执扫扰护报拥拦择挂换据数断无旧时昵显暂机杂权条来极标栏样档检气汇没泼浅测浏湾点状环现电画盖盘着码确离种称稳笔签简类约级纯纳纹线组细终绍经绑结给络绝统继绪续维缀缓编缩网联胁脑范获虚补装见观规视览觉计订认让议讯记许论设访证评识诈诉词试话询该详语误说请读谁调谨败账质贴费资赞跃转轮轻载辑输边达过运还这进远连适选邮释里针钟钥钱铃链销锁错键镜长门闭问闲间阅队陆险随隐韩页顶项顺预频题颜风骂验骗骚麦");
    for (const auto& [key, text] : data_->at("zh").items()) {
        // A key with an override of its own is not inherited, so its Simplified text may hold any
        // character.
        if (data_->at("zh_Hant").contains(key) || key == "settingsLanguageZh") // the language's own name
            continue;
        const QString value = QString::fromStdString(text.get<std::string>());
        // Every character in the list fits in one UTF-16 unit, so going through the text by QChar
        // misses none of them.
        for (const QChar c : value)
            EXPECT_FALSE(simplifiedOnly.contains(c)) << key << ": " << value.toStdString();
    }
}

} // namespace
