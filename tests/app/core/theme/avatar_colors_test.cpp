/*
 * Checks how an avatar without a picture gets its colours and its single character. A seed text is
 * hashed and the hash picks one of eight colour pairs, while a given tone is turned into a pair by
 * keeping its hue. Both ways return a background and a foreground that depend on the brightness.
 * The glyph is chosen from the name alone.
 */
#include "app/core/theme/avatar_colors.h"

#include <gtest/gtest.h>

namespace {

TEST(MinimalAvatarColors, StableHashFollowsTheCodeUnitRecurrence)
{
    // Each step is hash * 31 + code unit: 97, then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 =
    // 96354.
    EXPECT_EQ(MinimalAvatarColors::stableHash("abc"), 96354);
    EXPECT_EQ(MinimalAvatarColors::stableHash(""), 0);
    // Long texts wrap within 31 bits at every step.
    EXPECT_EQ(MinimalAvatarColors::stableHash("group-avatar-fingerprint|true|g2"), 1428522075);
}

TEST(MinimalAvatarColors, SeedPicksThePairOfItsHash)
{
    // The empty seed hashes to 0 and so shares the first pair with "h". Changing the hash or the
    // order of the pairs would recolour existing avatars.
    struct Case {
        QString seed;
        Brightness brightness;
        QRgb background, foreground;
    } cases[] = {
        {"abc", Brightness::light, 0xFFF6E6D5, 0xFF82470D}, // 96354 % 8 == 2
        {"abc", Brightness::dark, 0xFF4A3622, 0xFFD89A5A},
        {"", Brightness::light, 0xFFD5F6F2, 0xFF0D8271},
        {"h", Brightness::dark, 0xFF2E4A46, 0xFF7FB8AE}, // 'h' == 104, a multiple of 8
    };
    for (const Case& c : cases) {
        const MonogramColors colors = MinimalAvatarColors::forSeed(c.seed, c.brightness);
        EXPECT_EQ(colors.background.rgba(), c.background) << c.seed.toStdString();
        EXPECT_EQ(colors.foreground.rgba(), c.foreground) << c.seed.toStdString();
    }
}

TEST(MinimalAvatarColors, ToneKeepsItsHueAtFixedLightnessAndClampedSaturation)
{
    // Lightness depends on the brightness and not on the tone. Both light backgrounds, 0xF8D3D3
    // from red and 0xF1DADA from grey, come to 0.90: (248 + 211) / 510 and (241 + 218) / 510.
    struct Case {
        QColor tone;
        Brightness brightness;
        QRgb background, foreground;
    } cases[] = {
        // Pure red: saturation 1 clamps to 0.72 / 0.86.
        {QColor(255, 0, 0), Brightness::light, 0xFFF8D3D3, 0xFF850A0A},
        {QColor(255, 0, 0), Brightness::dark, 0xFF542424, 0xFFD56D6D},
        // Grey (hue 0, saturation 0) still becomes coloured at the lower bounds.
        {QColor(128, 128, 128), Brightness::light, 0xFFF1DADA, 0xFF741B1B},
        {QColor(128, 128, 128), Brightness::dark, 0xFF492F2F, 0xFFBD8484},
        // Pure blue keeps hue 240.
        {QColor(0, 0, 255), Brightness::light, 0xFFD3D3F8, 0xFF0A0A85},
    };
    for (const Case& c : cases) {
        const MonogramColors colors = MinimalAvatarColors::forTone(c.tone, c.brightness);
        EXPECT_EQ(colors.background.rgba(), c.background) << c.tone.name().toStdString();
        EXPECT_EQ(colors.foreground.rgba(), c.foreground) << c.tone.name().toStdString();
        EXPECT_EQ(colors.background.alpha(), 255);
    }
}

TEST(MinimalMonogramGlyph, PrefersTheLastIdeographElseTheFirstGrapheme)
{
    // A thumbs-up followed by a skin tone modifier: two code points and four UTF-16 units, but one
    // grapheme. Taking only the first code point would lose the skin tone.
    const QString thumbsUpMedium = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    struct Case {
        QString name;
        QString glyph;
    } cases[] = {
        {QString::fromUtf8("\xE5\xBC\xA0\xE4\xB8\x89"), QString::fromUtf8("\xE4\xB8\x89")}, // two ideographs: the second
        {QString::fromUtf8("Ann \xE6\x9D\x8E"), QString::fromUtf8("\xE6\x9D\x8E")},
        {"  bob  ", "b"},
        {thumbsUpMedium + "ok", thumbsUpMedium},
        {"   ", "?"},
        {"", "?"},
        {QString::fromUtf8("e\xCC\x81mile"), QString::fromUtf8("e\xCC\x81")}, // a combining mark stays with its letter
    };
    // An ideograph wins even after Latin letters. Otherwise leading spaces are skipped, and a
    // blank or empty name gives "?".
    for (const Case& c : cases) EXPECT_EQ(minimalMonogramGlyph(c.name), c.glyph) << c.name.toStdString();
}

} // namespace
