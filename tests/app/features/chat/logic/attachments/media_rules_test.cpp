// The measures of media bubbles: image boxes, grids, file cards and slugs, voice texts and bars,
// and the recorder's outcome.
#include "app/features/chat/logic/attachments/media_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageBubbleSize, NaturalSizeWithinTheBoundsNeverDistorted)
{
    struct Case {
        std::optional<QSize> source;
        double window, dpr;
        QSizeF expected;
    };
    // The first case is 2000x1500 once divided by the ratio of 2, then shrinks to 320x240. 40x20
    // grows 2.4 times to reach the minimum width of 96, and 1000x200 in a window of 500 is held to
    // 60 percent of it, giving 300x60. A missing size and one with a zero side both fall back to
    // 320x240.
    const Case cases[] = {
        {QSize(4000, 3000), 1000, 2, {320, 240}},
        {QSize(40, 20), 1000, 1, {96, 48}},
        {std::nullopt, 1000, 1, {320, 240}},
        {QSize(300, 200), 1000, 1, {300, 200}},
        {QSize(1000, 200), 500, 1, {300, 60}},
        {QSize(0, 200), 1000, 1, {320, 240}},
    };
    for (const Case& c : cases) {
        const QSizeF s = imageBubbleSize(c.source, c.window, c.dpr);
        EXPECT_NEAR(s.width(), c.expected.width(), 0.01) << c.window;
        EXPECT_NEAR(s.height(), c.expected.height(), 0.01) << c.window;
    }
}

TEST(ImageBubbleSize, ProbedDimensionsOnlyWhenTheFragmentHasNone)
{
    MediaFragment f{.kind = "image", .url = "/files/a/b.png"};
    EXPECT_EQ(imageSourceDims(f, QSize(10, 20)), QSize(10, 20));
    f.width = 640;
    f.height = 480;
    EXPECT_EQ(imageSourceDims(f, QSize(10, 20)), QSize(640, 480));
    EXPECT_EQ(chatImageHeroTag("m1", 2), "chat-image-m1-2");
}

TEST(VisibleImages, AttachmentsMessageGivesEveryImageElseOnlyALeadingImage)
{
    Message m;
    m.fragments = {Fragment(MediaFragment{.kind = "image", .url = "a"}), Fragment(MediaFragment{.kind = "file", .url = "f"}),
                   Fragment(MediaFragment{.kind = "image", .url = "b"})};
    // Asserted, not merely expected, because the next line indexes the second entry. The file
    // between the two images is passed over.
    ASSERT_EQ(visibleImagesOf(m).size(), 2u);
    EXPECT_EQ(visibleImagesOf(m)[1].url, "b");
    m.fragments = {Fragment(MediaFragment{.kind = "audio", .url = "x"}), Fragment(MediaFragment{.kind = "image", .url = "a"})};
    EXPECT_TRUE(visibleImagesOf(m).empty());
}

TEST(AttachmentGrid, ColumnsAndRows)
{
    // Four pictures break the run up to three columns: they form 2 + 2 instead of 3 + 1.
    const std::pair<int, int> columns[] = {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 3}, {7, 3}};
    for (auto [count, cols] : columns) EXPECT_EQ(attachmentGridColumns(count), cols) << count;
    const auto seven = attachmentGridTiles(7);
    // Tiles of 78 with a gap of 4 advance by 82, so the seventh starts the third row at y = 2 * 82
    // = 164.
    EXPECT_EQ(seven[6], QRect(0, 164, 78, 78)); // 3 + 3 + 1
    EXPECT_EQ(attachmentGridTiles(4)[3], QRect(82, 82, 78, 78));
    EXPECT_EQ(attachmentUploadKey("c1", 2), "c1#2");
}

TEST(AttachmentFileSizeText, ShortUnitsWithoutSpace)
{
    EXPECT_EQ(attachmentFileSizeText(1023), "1023B");
    EXPECT_EQ(attachmentFileSizeText(1024), "1.0KB");
    EXPECT_EQ(attachmentFileSizeText(1048576), "1.0MB");
    // Megabytes are the largest unit, so 2 GiB does not turn into gigabytes. The LL suffix keeps
    // the shift from overflowing an int.
    EXPECT_EQ(attachmentFileSizeText(2LL << 30), "2048.0MB");
    EXPECT_EQ(attachmentFileSizeText(std::nullopt), "");
}

TEST(FileTypeSlug, EndingsThenMimeWordsRowByRow)
{
    struct Case {
        std::optional<QString> name, mime;
        const char* slug;
    };
    // Endings match in either case. For "a.txt" the PDF mime type wins over the name's ending, and
    // text/markdown, text/csv and text/html get their own slugs instead of the "doc" that
    // text/plain gives.
    const Case cases[] = {{"Report.PDF", {}, "pdf"},         {"notes.markdown", {}, "md"},
                          {"data.json", {}, "code"},          {"archive.tar.gz", {}, "archive"},
                          {"README", "text/plain", "doc"},    {"song", "audio/mpeg", "audio"},
                          {"x.key", {}, "slides"},            {"noext", {}, "file"},
                          {"a.txt", "application/pdf", "pdf"}, {{}, "text/html", "code"},
                          {{}, "text/csv", "sheet"},          {{}, "text/markdown", "md"}};
    for (const Case& c : cases) EXPECT_EQ(fileTypeSlug(c.name, c.mime), c.slug) << c.name.value_or("-").toStdString();
    EXPECT_EQ(fileTypeTint("pdf", false), QColor("#C4534E"));
    EXPECT_EQ(fileTypeTint("video", true), QColor("#B4A0C0"));
    EXPECT_EQ(fileTypeTint("nope", false), QColor("#9C968B"));
}

TEST(FileCard, WidthBetween200AndTheNarrowerOf68PercentAnd340)
{
    // 68 percent of 1000 is 680, cut to 340; of 400 it is 272, kept as is; of 200 it is 136,
    // raised to 200.
    EXPECT_EQ(fileCardMaxWidth(1000), 340);
    EXPECT_EQ(fileCardMaxWidth(400), 272);
    EXPECT_EQ(fileCardMaxWidth(200), 200);
}

TEST(VoiceBubble, DurationTextAndBars)
{
    // Seconds are rounded to the nearest whole, with a half going up: 2400 ms gives 2 and 2500 ms
    // gives 3.
    EXPECT_EQ(voiceDurationText(2400), QString("2") + QChar(0x2033));
    EXPECT_EQ(voiceDurationText(2500), QString("3") + QChar(0x2033));
    EXPECT_EQ(voiceDurationText(std::nullopt), QString("0") + QChar(0x2033));
    const int heights[] = {6, 11, 16, 15, 8, 13, 12, 17, 10, 9, 14, 19};
    for (int i = 0; i < kVoiceBars; ++i) EXPECT_EQ(voiceBarHeight(i), heights[i]);
    // With the flag true at least one bar is lit, even at 0.0; 0.5 of twelve bars gives 6. Unknown
    // progress lights all twelve, or none when the flag is false.
    EXPECT_EQ(voiceLitBars(0.0, true), 1);
    EXPECT_EQ(voiceLitBars(0.01, true), 1);
    EXPECT_EQ(voiceLitBars(0.5, true), 6);
    EXPECT_EQ(voiceLitBars(1.0, true), 12);
    EXPECT_EQ(voiceLitBars(std::nullopt, true), 12);
    EXPECT_EQ(voiceLitBars(std::nullopt, false), 0);
}

} // namespace
