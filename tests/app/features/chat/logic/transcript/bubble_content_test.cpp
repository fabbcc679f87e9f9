/*
 * Checks how a message's fragments turn into what a bubble draws: its plain text and caption, the
 * kind of content, whether it goes through Markdown, and how wide it may get. The last test covers
 * splitting a status glyph off the front of a text. All functions under test are called directly
 * on messages or strings built in memory, so the tests share no state and can run in any order.
 * Content comes back as a variant, so its kind is checked before its fields are read.
 */
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/logic/transcript/status_glyph.h"

#include <gtest/gtest.h>

namespace {

Message contentMsg(std::vector<Fragment> fragments)
{
    Message m;
    m.id = "m1";
    m.senderId = "p";
    m.fragments = std::move(fragments);
    return m;
}

MediaFragment contentMedia(const char* kind) { return MediaFragment{.kind = kind, .url = "https://f/x"}; }

TEST(BubbleContentTest, TextOfJoinsTextMentionsAndUnsupportedParts)
{
    const Message m = contentMsg({TextFragment{"hi "}, MentionFragment{.userId = "u", .display = "Ann"}, TextFragment{" "},
                                  MentionFragment{.userId = "v"}, contentMedia("image"), UnsupportedFragment{Json{{"kind", "poll"}}}});
    // A mention without a display name leaves a bare "@" and not the user id. The image adds
    // nothing, so the unsupported part's placeholder follows that "@" directly.
    EXPECT_EQ(textOf(m), "hi @Ann @[Unsupported content]");
    // Text made only of spaces counts as no caption; other captions are trimmed.
    EXPECT_EQ(captionOf(contentMsg({TextFragment{"  "}})), std::nullopt);
    EXPECT_EQ(captionOf(contentMsg({TextFragment{" cap "}, contentMedia("image")})), QString("cap"));
}

TEST(BubbleContentTest, ContentKindTable)
{
    EXPECT_TRUE(std::holds_alternative<TextContentSpec>(computeBubbleContent(contentMsg({TextFragment{"x"}}))));
    const auto stack = computeBubbleContent(contentMsg({contentMedia("image"), contentMedia("image"), contentMedia("file")}));
    // Has to be an ASSERT: std::get throws when the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<AttachmentsContentSpec>(stack));
    EXPECT_EQ(std::get<AttachmentsContentSpec>(stack).images.size(), 2u);
    EXPECT_EQ(std::get<AttachmentsContentSpec>(stack).others.size(), 1u);
    // An image and a voice message: only the first media is drawn.
    EXPECT_TRUE(std::holds_alternative<ImageContentSpec>(computeBubbleContent(contentMsg({contentMedia("image"), contentMedia("audio")}))));
    EXPECT_TRUE(std::holds_alternative<AudioContentSpec>(computeBubbleContent(contentMsg({contentMedia("audio")}))));
    // Video has no content kind of its own here and is drawn as a file.
    EXPECT_TRUE(std::holds_alternative<FileContentSpec>(computeBubbleContent(contentMsg({contentMedia("video")}))));
    const auto captioned = computeBubbleContent(contentMsg({contentMedia("file"), TextFragment{"notes"}}));
    ASSERT_TRUE(std::holds_alternative<FileContentSpec>(captioned));
    EXPECT_EQ(std::get<FileContentSpec>(captioned).caption, QString("notes"));
    // A media kind that is not recognised falls back to text content.
    EXPECT_TRUE(std::holds_alternative<TextContentSpec>(computeBubbleContent(contentMsg({contentMedia("sticker-ish")}))));
}

TEST(BubbleContentTest, MarkdownDetection)
{
    // A single pipe between letters is enough, whereas a lone "*" is not; emphasis needs its
    // markers around a word, as in "**bold**".
    EXPECT_TRUE(bubbleLooksLikeMarkdown("a|b"));
    EXPECT_FALSE(bubbleLooksLikeMarkdown("ok"));
    EXPECT_FALSE(bubbleLooksLikeMarkdown("*"));
    EXPECT_TRUE(bubbleLooksLikeMarkdown("see src/main.cpp"));
    EXPECT_TRUE(bubbleLooksLikeMarkdown("**bold**"));
    // The heading mark is recognised at the start of a later line, not only at the start of the
    // text.
    EXPECT_TRUE(bubbleLooksLikeMarkdown("line\n# Title"));
    EXPECT_TRUE(bubbleLooksLikeMarkdown("  - item"));
    EXPECT_TRUE(bubbleLooksLikeMarkdown("1. first"));
    EXPECT_TRUE(bubbleLooksLikeMarkdown("[x](y)"));
    EXPECT_FALSE(bubbleLooksLikeMarkdown("Just a sentence. Nothing more!"));
    EXPECT_FALSE(bubbleLooksLikeMarkdown("C:/Users")); // upper-case after the slash
}

// The second argument tells whether the message is the user's own. Streaming forces Markdown only
// for someone else's message, while a link forces it for one's own too.
TEST(BubbleContentTest, OthersStreamingRepliesAndLinksAlwaysGoThroughMarkdown)
{
    Message m = contentMsg({TextFragment{"plain words"}});
    EXPECT_FALSE(rendersAsMarkdown(m, false, "plain words"));
    m.streaming.status = StreamingStatus::streaming;
    EXPECT_TRUE(rendersAsMarkdown(m, false, "plain words"));
    EXPECT_FALSE(rendersAsMarkdown(m, true, "plain words"));
    // The message has no fragments, so the link is found in the text passed as the third argument.
    EXPECT_TRUE(rendersAsMarkdown(contentMsg({}), true, "go to https://example.org now"));
}

TEST(BubbleContentTest, TextBubbleWidths)
{
    // At 2000 the fixed caps decide: 760 with both flags off, 348 with the first on, and 100 more
    // when the second is on as well. At 400 the available width decides and gives 340.
    EXPECT_DOUBLE_EQ(textBubbleMaxWidth(2000, true, false), 348);
    EXPECT_DOUBLE_EQ(textBubbleMaxWidth(2000, true, true), 448);
    EXPECT_DOUBLE_EQ(textBubbleMaxWidth(2000, false, false), 760);
    EXPECT_DOUBLE_EQ(textBubbleMaxWidth(400, false, false), 340);
}

TEST(StatusGlyphTest, SplitsTheLeadingGlyphAndItsVariationSelector)
{
    auto [icon, rest] = splitLeadingStatusGlyph(QString::fromUtf8("\u2705 Done"));
    EXPECT_EQ(icon, StatusGlyphIcon::checkCircleOutline);
    EXPECT_EQ(rest, "Done");
    // The variation selector and both spaces are dropped along with the glyph; a selector left
    // behind would be an invisible first character of the rest.
    std::tie(icon, rest) = splitLeadingStatusGlyph(QString::fromUtf8("\u2714\uFE0F  Saved"));
    EXPECT_EQ(icon, StatusGlyphIcon::checkCircleOutline);
    EXPECT_EQ(rest, "Saved");
    std::tie(icon, rest) = splitLeadingStatusGlyph(QString::fromUtf8("\u26A0 careful"));
    EXPECT_EQ(icon, StatusGlyphIcon::warningAmber);
    EXPECT_EQ(rest, "careful");
    // This glyph takes two UTF-16 units in a QString, so recognising it means reading a surrogate
    // pair.
    std::tie(icon, rest) = splitLeadingStatusGlyph(QString::fromUtf8("\U0001F512 locked"));
    EXPECT_EQ(icon, StatusGlyphIcon::lock);
    // Only a glyph at the very start counts; otherwise the text comes back unchanged.
    std::tie(icon, rest) = splitLeadingStatusGlyph("no glyph \u2705");
    EXPECT_EQ(icon, std::nullopt);
    EXPECT_EQ(rest, QString::fromUtf8("no glyph \u2705"));
}

} // namespace
