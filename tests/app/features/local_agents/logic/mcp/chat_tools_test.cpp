// The chat and social tools' readers and texts that need no service: media types, the file
// cap, mention and option readers, moment rendering and the approval gate.
#include "app/features/local_agents/logic/mcp/chat_tools.h"

#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/social_tools.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Runs f and returns the message of the McpToolError it throws. When nothing is thrown the result
// is "(no error)", so a missing refusal shows up as a plain text mismatch, while exceptions of
// other types pass through and fail the test.
std::string chatToolsTestError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const McpToolError& e) {
        return e.what();
    }
    return "(no error)";
}

// Makes a file of the given size by resizing it, without building or writing that many bytes, and
// returns its path. The QFile closes when the function returns, so the reader under test opens a
// file that nobody holds.
QString chatToolsTestSparseFile(testsupport::TempDir& dir, const QString& name, qint64 size)
{
    QFile file(dir.file(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return file.fileName();
}

} // namespace

TEST(ChatToolReaders, MediaTypesByExtension)
{
    // The extension is matched without regard to case, and the fallback is returned when there is
    // none. "x" is used as a fallback that no table would contain, so it shows clearly which path
    // was taken. The dot in ".hidden" belongs to a folder and must not be taken for the start of
    // an extension.
    const struct {
        const char* path;
        const char* fallback;
        const char* mime;
    } cases[] = {
        {"/tmp/Photo.JPG", "image/png", "image/jpeg"},  {"/tmp/a.jpeg", "x", "image/jpeg"},
        {"/tmp/clip.M4A", "audio/wav", "audio/mp4"},    {"C:\\x\\chart.svg", "x", "image/svg+xml"},
        {"/tmp/noext", "image/png", "image/png"},       {"/tmp/archive.tar.gz", "application/octet-stream", "application/octet-stream"},
        {"/tmp/notes.yml", "x", "text/yaml"},           {"/tmp/run.log", "x", "text/plain"},
        {"/tmp/.hidden/dir/report", "x", "x"},          {"/tmp/a.zip", "x", "application/zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chattools::mimeForPath(c.path, c.fallback), c.mime) << c.path;
}

TEST(ChatToolReaders, TheFileCapIsInclusiveAndItsRefusalShowsBothSizes)
{
    testsupport::TempDir dir;
    const QString exact = chatToolsTestSparseFile(dir, "exact.bin", chattools::kToolFileCapBytes);
    EXPECT_EQ(chattools::readCapped(exact).size(), chattools::kToolFileCapBytes);
    // One byte over the cap is refused, yet both sizes print as 100.0 MB because the extra byte
    // disappears at one decimal.
    const QString over = chatToolsTestSparseFile(dir, "over.bin", chattools::kToolFileCapBytes + 1);
    EXPECT_EQ(chatToolsTestError([&] { chattools::readCapped(over); }),
              "This file is 100.0 MB, over the 100.0 MB cap, so it cannot be sent.");
    const QString empty = chatToolsTestSparseFile(dir, "empty.bin", 0);
    EXPECT_EQ(chatToolsTestError([&] { chattools::readCapped(empty); }), "This file is empty: " + empty.toStdString() + ".");
    EXPECT_EQ(chatToolsTestError([&] { chattools::readCapped(dir.file("gone.png")); }),
              "No such file: " + dir.file("gone.png").toStdString() +
                  ". What you send must be an absolute path that really exists on this machine.");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(chatToolsTestError([&] { chattools::readCapped(dir.path()); }).rfind("No such file: ", 0), 0u)
        << "a folder is no file";
}

TEST(ChatToolReaders, MentionTargets)
{
    // Both spellings of the id key are read, and the shown name may come from display or name. A
    // leading @ and outer spaces are removed, and the second usr_a entry is dropped, which leaves
    // Ann and Bo.
    const QList<MentionTarget> targets = chattools::normalizeMentions(Json::parse(
        R"([{"user_id":"usr_a","display":"@Ann"},{"userId":"usr_a","display":"Again"},{"userId":"usr_b","name":" Bo "}])"));
    EXPECT_EQ(targets, (QList<MentionTarget>{{"usr_a", "Ann"}, {"usr_b", "Bo"}})) << "first occurrence wins";
    // A value that is no array gets the same refusal as an empty one. Positions in the messages
    // count from 0, and a display of just "@" is empty once the sign is removed, so it counts as
    // missing.
    const struct {
        const char* arguments;
        const char* error;
    } refusals[] = {
        {"[]", "Give at least one mention target (use list_group_members to get a user_id first)."},
        {"{}", "Give at least one mention target (use list_group_members to get a user_id first)."},
        {R"([{"user_id":"usr_a","display":"A"},"usr_b"])", "mentions[1] is not an object."},
        {R"([{"display":"A"}])", "mentions[0] is missing user_id."},
        {R"([{"user_id":"usr_a","display":"@"}])", "mentions[0] is missing display (the shown name)."},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(chatToolsTestError([&] { chattools::normalizeMentions(Json::parse(r.arguments)); }), r.error) << r.arguments;
}

TEST(ChatToolReaders, AskOptionsCountAndWidth)
{
    // A CJK character counts 2 and a Latin letter 1: six CJK characters make 12, which is accepted
    // as a label below, while seven make 14 and are refused.
    EXPECT_EQ(chattools::labelWidth("删除并重新来"), 12);
    EXPECT_EQ(chattools::labelWidth("abcdefghijklmnopq"), 17);
    // The emoji takes two QChars in UTF-16, so the width has to be counted by code point: 2 for
    // the emoji plus 1 for the letter.
    EXPECT_EQ(chattools::labelWidth(QString::fromUcs4(U"😀a")), 3) << "a surrogate pair is one wide code point";
    // An option may be a bare string or an object with a label. The text "yes" does not set
    // danger, so a loosely typed value cannot mark a button as dangerous.
    const QList<AskOption> ok = chattools::parseAskOptions(Json::parse(R"(["keep",{"label":"删除并重新来","danger":"yes"},{"label":"redo","danger":true}])"));
    ASSERT_EQ(ok.size(), 3);
    EXPECT_EQ(ok[1].label, "删除并重新来");
    EXPECT_FALSE(ok[1].danger) << "only the JSON true is dangerous";
    EXPECT_TRUE(ok[2].danger);
    // No options and one option get different texts, and five exceed the limit of four. A label of
    // only spaces counts as missing.
    const struct {
        const char* arguments;
        const char* error;
    } refusals[] = {
        {"[]", "options needs at least 2 entries."},
        {R"(["only"])", "With only one option there is nothing to ask; just do it."},
        {R"(["a","b","c","d","e"])", "At most 4 options are allowed and you gave 5 — this card is one decision, not a picker. "
                                     "Split it into two questions, or just send a list message and let the owner reply with a "
                                     "number."},
        {R"(["a",{"label":" "}])", "Every option needs a label."},
        {R"(["a","删除并重新来过"])", "The option \"删除并重新来过\" is too long to fit in a button — keep each one within about "
                                   "six CJK characters or twelve Latin characters."},
        {R"(["a","abcdefghijklmnopq"])", "The option \"abcdefghijklmnopq\" is too long to fit in a button — keep each one "
                                         "within about six CJK characters or twelve Latin characters."},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(chatToolsTestError([&] { chattools::parseAskOptions(Json::parse(r.arguments)); }), r.error) << r.arguments;
}

TEST(SocialToolTexts, MomentsRenderWithTheirCounts)
{
    AgentMomentRow row;
    row.id = "m1";
    row.authorId = "usr_a";
    row.text = "  hello  ";
    row.commentsTotal = 3;
    row.reactionCount = 5;
    // Built from a local date and time, so the rendered 09:05 is the same in whatever zone the
    // test runs.
    row.createdAtMs = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
    // With no name known for the author the id is shown, the image part is left out at zero, and
    // the text is trimmed and set on an indented second line.
    EXPECT_EQ(socialtools::renderMoment(row, {}), "#m1  usr_a  2026-03-07 09:05  💬3  ❤5\n  hello");
    // The second rendering covers the opposite branches: images are counted, an empty text leaves
    // no second line, a time of 0 reads "time unknown", and the name map replaces the author id.
    row.imageCount = 2;
    row.text.clear();
    row.createdAtMs = 0;
    EXPECT_EQ(socialtools::renderMoment(row, {{"usr_a", "Ann"}}), "#m1  Ann  time unknown  2 image(s)  💬3  ❤5");
}

TEST(SocialToolTexts, TheGateAnswersTwoCodesAsResultsAndPassesOthersOn)
{
    auto gatedWith = [](std::optional<int64_t> code) {
        // A coroutine lambda reads its captures through the closure object, so the closure must
        // live until the task ends. Holding it in a named local does that, since runTask finishes
        // before gatedWith returns.
        std::function<Task<void>()> action = [code]() -> Task<void> {
            if (code) throw AgentConnectException("refused", code);
            // This co_return is what makes the lambda a coroutine, so the throw above surfaces
            // when the task is awaited, as it would from a real service call.
            co_return;
        };
        return testsupport::runTask(socialtools::runGated("add a friend", action, "Friend request sent."));
    };
    EXPECT_EQ(gatedWith(std::nullopt), "Friend request sent.");
    // Codes 21001 (approval pending) and 21003 (forbidden) become ordinary result texts that the
    // model can read. Another code, such as 40001, still leaves runGated as an exception.
    EXPECT_TRUE(gatedWith(21001).startsWith("\"add a friend\" needs the owner's approval — an approval card has been sent"));
    EXPECT_EQ(gatedWith(21003), "\"add a friend\" is forbidden by the owner's permission settings, so it cannot be done. "
                                "Tell the user plainly; do not route around it.");
    EXPECT_THROW(gatedWith(40001), AgentConnectException);
}
