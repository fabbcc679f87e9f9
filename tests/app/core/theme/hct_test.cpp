// The HCT colour model against golden values, computed once with the published reference
// colour utilities and checked in (hue, chroma, tone, the reference's ARGB).
#include "app/core/theme/hct.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

struct Golden {
    double hue;
    double chroma;
    double tone;
    QRgb argb;
};

// In sRGB, at its edge (chroma reduced) and grey.
constexpr Golden kGolden[] = {
    {70, 5, 93, 0xFFF5E9DF},
    {70, 22, 85, 0xFFF6CDA1},
    {30, 44, 30, 0xFF7A2F20},
    {140, 64, 80, 0xFF85DB65},
    {250, 44, 31, 0xFF004C7C},
    {320, 40, 85, 0xFFF1C5FF},
    {0, 0, 50, 0xFF777777},
    {210, 6, 11, 0xFF191F20},
    {265, 48, 64, 0xFF719BEA},
    {27, 120, 50, 0xFFEF0005},
    {120, 90, 95, 0xFFE0FF38},
    {282, 100, 20, 0xFF000BA6},
    {355, 48, 40, 0xFF964168},
    {175, 8, 89, 0xFFD8E2DC},
    {45, 7, 18, 0xFF352A24},
    {235, 24, 98, 0xFFF5FAFF},
};

int channelGap(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

TEST(Hct, TonalColoursMatchTheReference)
{
    for (const Golden& g : kGolden) {
        const QRgb got = hctToArgb(g.hue, g.chroma, g.tone);
        EXPECT_LE(channelGap(got, g.argb), 1) << g.hue << "/" << g.chroma << "/" << g.tone << ": got " << std::hex << got
                                              << " want " << g.argb;
        EXPECT_NEAR(hctFromArgb(got).tone, g.tone, 0.5) << "the tone holds after rounding";
    }
}

TEST(Hct, ReadingAColourBackGivesItsHueChromaAndTone)
{
    const Hct accent = hctFromArgb(0xFFFF812A);
    EXPECT_EQ(hctToArgb(accent.hue, accent.chroma, accent.tone), 0xFFFF812Au);
    EXPECT_EQ(hctToArgb(120, 40, 0), 0xFF000000u);
    EXPECT_EQ(hctToArgb(120, 40, 100), 0xFFFFFFFFu);
    EXPECT_NEAR(lstarFromY(yFromLstar(42.5)), 42.5, 1e-9);
}

} // namespace
