// The sizes and names the moment media views work out: the single image's box, the wrapped
// cells, file sizes, names of saved media and the text kept of a long paste.
#include "app/features/moments/presentation/moment_media_views.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"

#include <gtest/gtest.h>

TEST(MomentMediaRulesTest, ASingleImageFillsTheWidthUpTo480Tall)
{
    // The ratio is width over height. A ratio of 0.5 in 400 would be 800 tall, so the height stops
    // at 480 and the width follows to 240. A square in 600 shrinks to 480 both ways.
    struct Case {
        double ratio;
        int available;
        QSize shown;
    } cases[] = {
        {2000.0 / 1000.0, 400, {400, 200}},
        {1000.0 / 2000.0, 400, {240, 480}},
        {1.0, 400, {400, 400}},
        {1.0, 600, {480, 480}},
    };
    for (const Case& c : cases) EXPECT_EQ(momentSingleImageSize(c.ratio, c.available), c.shown) << c.ratio << " in " << c.available;
}

TEST(MomentMediaRulesTest, NineCellsOf100Gap4WrapByTheCardsWidth)
{
    // 568 inside a 608 card: five cells a row.
    const QList<QPoint> at = wrapSquares(9, 568, MomentMediaLook::kCell, MomentMediaLook::kCellGap);
    // Asserted first because the indexed reads below need that many points. Five cells take 5 *
    // 100 + 4 * 4 = 516 of the 568, and a sixth would need 620.
    ASSERT_EQ(at.size(), 9);
    EXPECT_EQ(at.at(1), QPoint(104, 0));
    EXPECT_EQ(at.at(4), QPoint(416, 0));
    EXPECT_EQ(at.at(5), QPoint(0, 104));
    // Nine cells make two rows: 2 * 100 + 4 = 204.
    EXPECT_EQ(wrapSquaresHeight(9, 568, 100, 4), 204);
    EXPECT_EQ(wrapSquaresHeight(0, 568, 100, 4), 0);
    EXPECT_EQ(wrapSquaresHeight(3, 80, 80, 8), 3 * 80 + 2 * 8) << "one a row when only one fits";
}

TEST(MomentMediaRulesTest, SizesNamesAndAddresses)
{
    EXPECT_EQ(formatMomentFileSize(512), "512B");
    EXPECT_EQ(formatMomentFileSize(1023), "1023B");
    EXPECT_EQ(formatMomentFileSize(1024), "1.0KB");
    EXPECT_EQ(formatMomentFileSize(1536), "1.5KB");
    // One byte short of a megabyte keeps the smaller unit, so rounding to one decimal shows
    // 1024.0KB.
    EXPECT_EQ(formatMomentFileSize(1048575), "1024.0KB");
    EXPECT_EQ(formatMomentFileSize(1048576), "1.0MB");
    EXPECT_EQ(formatMomentFileSize(5767168), "5.5MB");

    // The query is dropped before the last path segment is taken; where no segment is left, the
    // name is "file".
    EXPECT_EQ(momentFileNameFromUrl("https://h/files/photo.jpg?size=large"), "photo.jpg");
    EXPECT_EQ(momentFileNameFromUrl("https://h/files/"), "file");
    EXPECT_EQ(momentFileNameFromUrl(""), "file");
    EXPECT_EQ(momentFileNameFromUrl("plain.png"), "plain.png");
    EXPECT_EQ(momentFileNameFromUrl("https://h/?x=1"), "file");

    EXPECT_EQ(resolveMomentMediaUrl(""), "");
    EXPECT_EQ(resolveMomentMediaUrl("https://cdn.example/a.png"), "https://cdn.example/a.png");
    EXPECT_TRUE(resolveMomentMediaUrl("/files/a.png").endsWith("/files/a.png"));
    // The base address and the path are joined by a single slash.
    EXPECT_FALSE(resolveMomentMediaUrl("/files/a.png").contains("//files"));
}

TEST(MomentMediaRulesTest, ALongTextKeepsItsFirst1000Characters)
{
    EXPECT_EQ(clipMomentText(QString(1200, 'a')).size(), 1000);
    EXPECT_EQ(clipMomentText("short"), "short");
    // Each flag is one character of two code points (four UTF-16 units).
    const QString flag = QString::fromUtf8("🇯🇵");
    QString flags;
    for (int i = 0; i < 1001; ++i) flags += flag;
    // A flag has size 4, so 1000 flags are 4000 units. Counting units instead of characters would
    // keep 250 flags.
    EXPECT_EQ(clipMomentText(flags), flags.left(1000 * flag.size()));
}
