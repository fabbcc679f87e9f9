// Colours of whole pictures: grey ones are neutral, the scrim follows the mean brightness, a
// saturated picture gives a seed near its colour and role tones of its hue with chroma capped.
#include "app/core/theme/hct.h"
#include "app/features/chat/logic/wallpaper/chat_wallpaper_colors.h"
#include "tests/support/png_bytes.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// The 400 by 300 size matters to the decoding test, which works out its scaled height from this
// shape.
QByteArray colorsTestPicture(QColor colour)
{
    return testsupport::solidPng(400, 300, colour, QImage::Format_RGB32);
}

TEST(WallpaperColours, GreyPicturesAreNeutralAndTheScrimFollowsBrightness)
{
    struct Case {
        QColor colour;
        bool neutral;
        double scrim;
    };
    // The scrim has three steps here: 0.45 for the two near-white pictures, 0.3 for mid grey, 0.16
    // for dark ones. The red one shares the dark step because its two low channels pull the mean
    // down. The cream one, whose channels differ by 20, still counts as neutral.
    const Case cases[] = {{QColor(245, 245, 245), true, 0.45}, {QColor(128, 128, 128), true, 0.3}, {QColor(10, 10, 10), true, 0.16},
                          {QColor(250, 240, 230), true, 0.45}, {QColor(220, 40, 40), false, 0.16}};
    for (const Case& c : cases) {
        const WallpaperDerived d = deriveWallpaperFromImageBytes(colorsTestPicture(c.colour));
        EXPECT_EQ(d.neutral, c.neutral) << c.colour.name().toStdString();
        EXPECT_DOUBLE_EQ(d.scrim, c.scrim) << c.colour.name().toStdString();
    }
    // A grey gradient: the ranking finds nothing and falls back.
    QList<QRgb> greys;
    for (int i = 0; i < 1000; ++i) greys.append(qRgb(i % 256, i % 256, i % 256));
    const WallpaperDerived g = deriveWallpaperFromPixels(greys);
    EXPECT_EQ(g.seed, kWallpaperFallbackSeed);
    EXPECT_TRUE(g.neutral);
}

TEST(WallpaperColours, ASaturatedPictureSeedsItsOwnHueWithCappedRoles)
{
    const QColor blue(30, 90, 200);
    const WallpaperDerived d = deriveWallpaperFromImageBytes(colorsTestPicture(blue));
    EXPECT_FALSE(d.neutral);
    EXPECT_EQ(d.seed, blue.rgb());
    const Hct seed = hctFromArgb(d.seed);
    const double tones[] = {90, 15, 40, 30, 92, 80};
    for (int i = 0; i < 6; ++i) {
        // The first three tones belong to the light roles and the last three to the dark ones, so
        // index 4 reads d.dark[1] and expects 92. Roles are 8-bit colours converted back to HCT,
        // hence the tolerances.
        const Hct role = hctFromArgb(i < 3 ? d.light[i] : d.dark[i - 3]);
        EXPECT_NEAR(role.tone, tones[i], 0.6) << i;
        EXPECT_LE(role.chroma, 32.5) << i;
        EXPECT_NEAR(role.hue, seed.hue, 3.0) << i;
    }
}

TEST(WallpaperColours, DecodingHonoursTheTargetWidthAndRefusesJunk)
{
    const QImage image = decodeWallpaperImage(colorsTestPicture(Qt::red), 112);
    // The height follows the width: 300 * 112 / 400 = 84.
    EXPECT_EQ(image.size(), QSize(112, 84));
    // A target width of 0 means no scaling.
    EXPECT_EQ(decodeWallpaperImage(colorsTestPicture(Qt::red), 0).size(), QSize(400, 300));
    // The decoder reports junk with a null image, while deriving from bytes throws.
    EXPECT_TRUE(decodeWallpaperImage("RIFF0000WEBPjunk", 112).isNull());
    EXPECT_THROW(deriveWallpaperFromImageBytes("junk"), WallpaperPickError);
}

} // namespace
