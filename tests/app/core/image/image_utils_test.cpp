// Transparency, avatar tones and cover thumbnail sizes over small generated images.
#include "app/core/image/cover_thumbnail_image.h"
#include "app/core/image/image_utils.h"
#include "tests/support/png_bytes.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The default format has an alpha channel, so an opaque fill tests the pixels and not merely the
// format.
QImage filled(QSize size, QColor color, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, format);
    image.fill(color);
    return image;
}

TEST(ImageUtilsTest, TransparencyNeedsAnAlphaChannelAndOneTranslucentPixel)
{
    EXPECT_FALSE(imageHasTransparency(filled({4, 4}, Qt::red, QImage::Format_RGB32)));
    QImage opaque = filled({4, 4}, Qt::red);
    EXPECT_FALSE(imageHasTransparency(opaque));
    // Alpha 254 is one step below opaque and sits in the last pixel, so the check may neither
    // allow a tolerance nor stop early.
    opaque.setPixelColor(3, 3, QColor(255, 0, 0, 254));
    EXPECT_TRUE(imageHasTransparency(opaque));
}

TEST(ImageUtilsTest, AvatarToneOfSmallFixtures)
{
    EXPECT_EQ(sampleAvatarTone(filled({32, 32}, QColor(255, 0, 0, 100))), std::nullopt); // transparent
    EXPECT_EQ(sampleAvatarTone(filled({32, 32}, QColor(120, 125, 130))), std::nullopt);  // grey

    QImage sparse = filled({20, 20}, QColor(128, 128, 128));
    for (int i = 0; i < 20; ++i) sparse.setPixelColor(i, 0, QColor(200, 30, 30)); // 5 % coloured
    EXPECT_EQ(sampleAvatarTone(sparse), std::nullopt);

    // Red has hue 0 and the cyan on the right has hue 180, both equally strong and covering 16
    // columns each, so no hue prevails.
    QImage halves = filled({32, 32}, QColor(200, 30, 30));
    // The temporary painter is destroyed at the end of the statement, which finishes the painting
    // before the image is read.
    QPainter(&halves).fillRect(16, 0, 16, 32, QColor(30, 200, 200)); // opposite hues cancel
    EXPECT_EQ(sampleAvatarTone(halves), std::nullopt);

    QImage mostlyRed = filled({32, 32}, QColor(220, 40, 40));
    // White covers 4 of 32 columns, an eighth of the picture, and must not dilute the red: the
    // expected saturation is that of the red alone, (220 - 40) / 220, about 0.82. The value is
    // brought to 0.6, although the red itself has 220 / 255, about 0.86.
    QPainter(&mostlyRed).fillRect(0, 0, 4, 32, Qt::white);
    auto tone = sampleAvatarTone(testsupport::pngBytes(mostlyRed));
    ASSERT_TRUE(tone);
    EXPECT_NEAR(tone->hsvHueF(), 0.0, 0.01);
    EXPECT_NEAR(tone->valueF(), 0.6, 0.01);
    EXPECT_NEAR(tone->hsvSaturationF(), 1 - 40.0 / 220, 0.02);
    EXPECT_EQ(sampleAvatarTone(QByteArray("not an image")), std::nullopt);
}

TEST(CoverThumbnailTest, TargetComesFromRatioAndSide)
{
    // The target is ratio times side, 2 x 78 = 156. A ratio of 0 or NaN counts as 1, and a target
    // that rounds to 0 yields no thumbnail.
    EXPECT_EQ(CoverThumbnailImage::of("u", 2, 78)->targetShortSide(), 156);
    EXPECT_EQ(CoverThumbnailImage::of("u", 0, 78)->targetShortSide(), 78);
    EXPECT_EQ(CoverThumbnailImage::of("u", std::numeric_limits<double>::quiet_NaN(), 78)->targetShortSide(), 78);
    EXPECT_FALSE(CoverThumbnailImage::of("u", 1, 0.4));
    EXPECT_EQ(CoverThumbnailImage::of("u", 1, 0.5)->targetShortSide(), 1); // halves away from zero
}

TEST(CoverThumbnailTest, DecodeSizeAndKeys)
{
    auto t156 = *CoverThumbnailImage::of("https://x/a.png", 2, 78);
    auto t50 = *CoverThumbnailImage::of("https://x/a.png", 1, 50);
    // The short side sets the scale: 3000 becomes 156, so 4000 becomes 208.
    EXPECT_EQ(t156.targetSizeFor({4000, 3000}), QSize(208, 156));
    // A short side of 50 would make this strip 2500 long. The long side is held to 800 instead,
    // which leaves 100 x 800 / 5000 = 16.
    EXPECT_EQ(t50.targetSizeFor({100, 5000}), QSize(16, 800));
    // Smaller pictures are not enlarged, and an empty size comes back as it is.
    EXPECT_EQ(t156.targetSizeFor({100, 80}), QSize(100, 80));
    EXPECT_EQ(t156.targetSizeFor({0, 80}), QSize(0, 80));

    EXPECT_NE(t156.obtainKey(), t50.obtainKey());
    // 2 x 78 and 1 x 156 give the same target, so both must share one key. Their hashes must agree
    // too, or a hash lookup would miss the entry.
    EXPECT_EQ(t156.obtainKey(), CoverThumbnailImage::of("https://x/a.png", 1, 156)->obtainKey());
    EXPECT_EQ(qHash(t156.obtainKey()), qHash(CoverThumbnailImage::of("https://x/a.png", 1, 156)->obtainKey()));

    // 300 becomes 50, a sixth, and 400 / 6 = 66.7 rounds to 67.
    EXPECT_EQ(t50.loadImage(testsupport::pngBytes(filled({400, 300}, Qt::blue))).size(), QSize(67, 50));
    EXPECT_TRUE(t50.loadImage("garbage").isNull());
}

} // namespace
