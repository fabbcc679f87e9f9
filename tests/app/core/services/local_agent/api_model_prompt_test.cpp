// The system and user messages of a model-service turn, the compaction of old tool results
// and the two reply checks (a claimed write, a tool call written as text).

#include "app/core/services/local_agent/api_model_prompt.h"
#include "app/core/services/local_agent/claimed_write.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::TempDir;

namespace {

// Checks the text functions around a model-service turn directly, with no host, network or clock.
// Two of them build the system and user messages, one shortens a conversation that has grown too
// long, and the rest judge a finished reply by its wording alone. The image files are filled with
// one repeated byte and are not real pictures, so the tests rest on the file's extension and size,
// not on its content.
void writeBytes(const QString& path, qsizetype size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'p'));
}

TEST(ApiPrompt, SystemTextWithAndWithoutTools)
{
    HostRunRequest r;
    r.cwd = "/home/o/proj";
    // The appended text is trimmed and comes first, with a blank line before the built-in
    // sections. Without it, further down, the built-in notice opens the message.
    r.systemPromptAppend = "  You are Ada.  ";
    const QString withTools = composeSystemContent(r, true);
    EXPECT_TRUE(withTools.startsWith("You are Ada.\n\n## Where your project lives\n\nThe project directory bound to you "
                                     "is `/home/o/proj` — an absolute path on this machine."));
    EXPECT_TRUE(withTools.endsWith("join this root with the project-relative path. Never guess at a root."));
    r.systemPromptAppend.reset();
    const QString without = composeSystemContent(r, false);
    EXPECT_TRUE(without.startsWith("## You have no tools this turn\n\nThe model endpoint this agent runs on does not "
                                   "support tool calling"));
    EXPECT_TRUE(without.endsWith("If a request genuinely needs a tool, say plainly that you cannot do it here."));
}

TEST(ApiPrompt, UserMessageListsWhatTheModelCannotPerceive)
{
    TempDir dir;
    // The upper-case extension must still be recognised, both in the list for a model without
    // vision and as image/png in the data URL.
    const QString image = dir.file("a.PNG");
    writeBytes(image, 10);
    HostRunRequest r;
    r.prompt = "hello";
    // The audio and PDF paths do not exist on disk; their kind is told from the name alone.
    r.readablePaths = {image, "/in/voice.m4a", "/in/report.pdf"};

    const Json blind = buildUserMessage(r, false);
    const QString text = json::toQString(blind["content"].get<std::string>());
    EXPECT_TRUE(text.startsWith("hello\n\n## What you cannot perceive this turn\n\n- `" + image +
                                "` — an image, and this model has no vision — you cannot see it.\n"
                                "- `/in/voice.m4a` — an audio clip, and you cannot hear it.\n"
                                "- `/in/report.pdf` — a file whose contents you have not read.\n\nSay so plainly"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("If it is a text file you may read it with read_project_file.\n"));

    // With vision the content becomes a list: one text part and one part for the image. The image
    // then leaves the list of things the model cannot perceive, while the audio and PDF files get
    // no part of their own.
    const Json seeing = buildUserMessage(r, true);
    ASSERT_TRUE(seeing["content"].is_array());
    ASSERT_EQ(seeing["content"].size(), 2u);
    EXPECT_EQ(seeing["content"][1]["image_url"]["url"], "data:image/png;base64," + QByteArray(10, 'p').toBase64().toStdString());
    EXPECT_FALSE(QString::fromStdString(seeing["content"][0]["text"]).contains(image));
}

TEST(ApiPrompt, ImagesInlineUpToSixMebibytes)
{
    TempDir dir;
    // The limit is inclusive: a file of exactly the maximum size is inlined, one byte more gives
    // nullopt, and so does a file that cannot be found.
    writeBytes(dir.file("max.jpg"), kApiMaxInlineImageBytes);
    writeBytes(dir.file("over.webp"), kApiMaxInlineImageBytes + 1);
    EXPECT_TRUE(imageDataUrl(dir.file("max.jpg"))->startsWith("data:image/jpeg;base64,"));
    EXPECT_EQ(imageDataUrl(dir.file("over.webp")), std::nullopt);
    EXPECT_EQ(imageDataUrl(dir.file("missing.gif")), std::nullopt);

    HostRunRequest r;
    r.prompt = "look";
    r.readablePaths = {dir.file("over.webp")};
    const Json m = buildUserMessage(r, true);
    ASSERT_TRUE(m["content"].is_array());
    EXPECT_EQ(m["content"].size(), 1u); // the text part alone: the large image is left out
}

Json message(const char* role, const QString& content)
{
    return Json{{"role", role}, {"content", content.toStdString()}};
}

TEST(ApiPrompt, CompactionCutsOldToolResultsOnlyUntilTheBudgetHolds)
{
    const QString notice = "\n… [older tool output compacted to fit the context; call the tool again if you need the rest]";
    // Together 120,000 characters, which still fits, so even the long tool result must come back
    // untouched.
    Json within = Json::array({message("user", QString(60'000, 'u')), message("tool", QString(60'000, 't'))});
    Json unchanged = within;
    trimForBudget(within);
    EXPECT_EQ(within, unchanged);

    // The total is 170,000 characters. Cutting the first tool result to 400 plus the notice leaves
    // about 130,500, still too many; cutting the second leaves about 91,000, so the third stays
    // whole. The system message is not cut although it is the longest.
    Json over = Json::array({message("system", QString(50'000, 's')), message("tool", QString(40'000, 'a')),
                             message("tool", QString(40'000, 'b')), message("tool", QString(40'000, 'c'))});
    trimForBudget(over);
    EXPECT_EQ(over[0]["content"].get<std::string>().size(), 50'000u);
    EXPECT_EQ(json::toQString(over[1]["content"]), QString(400, 'a') + notice);
    EXPECT_EQ(json::toQString(over[2]["content"]), QString(400, 'b') + notice);
    EXPECT_EQ(over[3]["content"].get<std::string>().size(), 40'000u); // within the budget again before it

    // The result is already within the budget, so a second pass must change nothing and must not
    // add another notice.
    Json again = over;
    trimForBudget(again);
    EXPECT_EQ(again, over);
}

TEST(ApiReplyChecks, LeakedToolCalls)
{
    const QStringList names = {"memory_write", "grep_project"};
    struct Case {
        const char* text;
        bool leaked;
    };
    // A known name counts when an opening bracket or an assignment such as path = follows, but not
    // when merely mentioned or when it ends a longer word, as in my_memory_write. In JSON a known
    // name is enough. An unknown name needs arguments or params beside it, which is why "other"
    // with only an x passes. Keys match in any case.
    const Case cases[] = {
        {"memory_write(path=\"owner.md\")", true},
        {"Sure: grep_project  (\"todo\")", true},
        {"I will call memory_write path = users/a.md now", true},
        {R"({"name": "memory_write", "x": 1})", true},
        {R"({"name": "other", "x": 1})", false},
        {R"(ok {"tool": "memory_write", "q": 1})", true},
        {R"({"tool": "anything_else", "arguments": {"a": 1}})", true},
        {R"({"FUNCTION" : "x.y-z", "params": [1]})", true},
        {"I could use memory_write to keep that.", false},
        {"my_memory_write(1)", false},
        {"   ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeLeakedToolCall(names, c.text), c.leaked) << c.text;
    // With no tool names to compare, JSON that has the shape of a call is still caught, but the
    // bracket form is not, since it depends on a known name.
    EXPECT_TRUE(looksLikeLeakedToolCall({}, R"({"tool": "memory_write", "arguments": {}})"));
    EXPECT_FALSE(looksLikeLeakedToolCall({}, "memory_write(x)"));
}

TEST(ApiReplyChecks, WriteClaimsAndDenialsInEnglishAndChinese)
{
    struct Case {
        const char* text;
        bool claim;
        bool denied;
    };
    // The two checks are independent, so a reply can be both claim and denial, as "It was not
    // saved." is; the denial is what spares it a correction. "Could not save" is no claim because
    // the verb is not in a finished form, and "Unsaved" does not count as "saved".
    const Case cases[] = {
        {"I've saved that to your notes.", true, false},
        {"Noted it down for next time.", true, false},
        {"I have recorded your birthday.", true, false},
        {"I couldn't get it saved.", true, true},
        {"I could not save it.", false, true},
        {"It was not saved.", true, true},
        {"I saved nothing, I was unable to write.", true, true},
        {"已经记下了你的生日。", true, false},
        {"我已把这件事写入记忆。", true, false},
        {"保存好了", true, false},
        {"写入了一半，但保存失败。", true, true},
        {"没能保存。", false, true},
        {"Unsaved changes are fine; let's talk.", false, false},
        {"Here is the answer.", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(claimsWrite(QString::fromUtf8(c.text)), c.claim) << c.text;
        EXPECT_EQ(deniesWrite(QString::fromUtf8(c.text)), c.denied) << c.text;
    }
}

} // namespace
