// The quantiser and the seed ranking against what the published Material colour utilities give
// for the same pixels (golden/wallpaper_golden.inc, made by golden/make_wallpaper_golden.mjs):
// the same colours with the same counts, the same ranking, and palette tones within one step
// per channel (our tone solver searches where theirs solves).
#include "app/core/theme/color_score.h"
#include "app/core/theme/hct.h"
#include "app/core/theme/quantizer_celebi.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Channels must lie in 0..255, since a larger value would spill into its neighbour. The alpha is
// always opaque.
QRgb quantizerGoldenArgb(int r, int g, int b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// The pixel sets of the script, made the same way.
QList<QRgb> quantizerGoldenPixels(const QString& name)
{
    // An unknown name leaves the list empty, which the golden test rejects, so a set added to the
    // golden data needs a branch here too.
    QList<QRgb> out;
    if (name == "single") {
        out.fill(quantizerGoldenArgb(30, 90, 200), 1000);
    } else if (name == "two") {
        for (int i = 0; i < 600; ++i) out.append(quantizerGoldenArgb(220, 40, 40));
        for (int i = 0; i < 400; ++i) out.append(quantizerGoldenArgb(20, 160, 150));
    } else if (name == "gradient") {
        // 112 x 84 pixels with fixed blue. Dividing by 111 and 83, the last indices, makes red and
        // green reach exactly 0 and 255 at the edges; the integer division rounds down.
        for (int y = 0; y < 84; ++y)
            for (int x = 0; x < 112; ++x) out.append(quantizerGoldenArgb(x * 255 / 111, y * 255 / 83, 128));
    } else if (name == "noise") {
        // The state must be an unsigned 32-bit value, because the sequence relies on wrapping at
        // 2^32. The shift by 8 takes the upper 24 bits as the colour, as the low bits of such a
        // generator repeat after short periods.
        uint32_t s = 12345;
        for (int i = 0; i < 5000; ++i) {
            s = s * 1664525u + 1013904223u;
            out.append(0xFF000000u | (s >> 8));
        }
    } else if (name == "grey") {
        // 2000 = 7 * 256 + 208, so levels 0 to 207 occur eight times and the rest seven times.
        for (int i = 0; i < 2000; ++i) out.append(quantizerGoldenArgb(i % 256, i % 256, i % 256));
    } else if (name == "sunset") {
        // The upper half runs in green from 120 to 207. In the lower half the left 40 columns run
        // in blue from 120 to 149, and the others share one dark colour.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 112; ++x) {
                if (y < 30) out.append(quantizerGoldenArgb(250, 120 + y * 3, 60));
                else if (x < 40) out.append(quantizerGoldenArgb(40, 40, 90 + y));
                else out.append(quantizerGoldenArgb(20, 20, 30));
            }
    }
    return out;
}

QJsonObject quantizerGolden()
{
    // The included file has to supply string literals, which become the initializer of this
    // pointer.
    static const char* const text =
#include "tests/app/core/theme/golden/wallpaper_golden.inc"
        ;
    // If parsing fails, the object is empty, and the caller's check of its size reports it.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

bool quantizerNear(QRgb a, QRgb b)
{
    // Alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 && std::abs(qBlue(a) - qBlue(b)) <= 1;
}

// Opaque ARGB values exceed the range of int, where toInt() would give its default of 0. A double
// holds each 32-bit value exactly.
QRgb quantizerJsonArgb(const QJsonValue& v) { return static_cast<QRgb>(static_cast<uint32_t>(v.toDouble())); }

TEST(MaterialQuantizerGolden, EveryPixelSetGivesThePublishedColoursRankingAndTones)
{
    // The stages build on each other: pixels are quantized, the quantized colours are ranked, and
    // the first ranked colour seeds the tones. A failure in an early stage can therefore cause
    // those after it.
    const QJsonObject golden = quantizerGolden();
    ASSERT_EQ(golden.size(), 6);
    for (auto it = golden.begin(); it != golden.end(); ++it) {
        const QString name = it.key();
        const QJsonObject want = it.value().toObject();
        const QList<QRgb> pixels = quantizerGoldenPixels(name);
        ASSERT_FALSE(pixels.isEmpty()) << name.toStdString();

        const QList<QuantizedColor> quantized = quantizeCelebi(pixels, 128);
        const QJsonArray wantQuantized = want["quantized"].toArray();
        // The sizes are asserted because the loop indexes both lists. Comparing by position makes
        // the order part of the result.
        ASSERT_EQ(quantized.size(), wantQuantized.size()) << name.toStdString();
        for (qsizetype i = 0; i < quantized.size(); ++i) {
            const QJsonArray pair = wantQuantized[i].toArray();
            EXPECT_EQ(quantized[i].argb, quantizerJsonArgb(pair[0])) << name.toStdString() << " #" << i;
            EXPECT_EQ(quantized[i].population, pair[1].toInt()) << name.toStdString() << " #" << i;
        }

        const QList<QRgb> ranked = scoreColors(quantized);
        const QJsonArray wantRanked = want["ranked"].toArray();
        ASSERT_EQ(ranked.size(), wantRanked.size()) << name.toStdString();
        for (qsizetype i = 0; i < ranked.size(); ++i) EXPECT_EQ(ranked[i], quantizerJsonArgb(wantRanked[i])) << name.toStdString();

        double chroma = 0;
        // The average is taken over every pixel, not over the quantized colours.
        for (QRgb p : pixels) chroma += hctFromArgb(p).chroma;
        EXPECT_NEAR(chroma / pixels.size(), want["averageChroma"].toDouble(), 1e-6) << name.toStdString();

        const Hct seed = hctFromArgb(ranked.first());
        // The seed keeps its hue, but its chroma is capped at 32 before the tones are made.
        const double c = std::min(seed.chroma, 32.0);
        // These must stay in the order of the golden "light" list followed by its "dark" list, as
        // the two are joined below and read by the same index.
        const double tones[] = {90, 15, 40, 30, 92, 80};
        QJsonArray wantTones = want["light"].toArray();
        for (const QJsonValue& v : want["dark"].toArray()) wantTones.append(v);
        for (int i = 0; i < 6; ++i) {
            const QRgb got = hctToArgb(seed.hue, c, tones[i]);
            EXPECT_TRUE(quantizerNear(got, quantizerJsonArgb(wantTones[i])))
                << name.toStdString() << " tone " << tones[i] << ": " << std::hex << got << " vs " << quantizerJsonArgb(wantTones[i]);
        }
    }
}

TEST(MaterialQuantizerGolden, EdgeInputs)
{
    EXPECT_TRUE(quantizeCelebi({}, 128).isEmpty());
    // Translucent pixels stay out of Wu's histogram.
    EXPECT_TRUE(quantizeWu({0x80FF0000u, 0x00000000u}, 128).isEmpty());
    // Nothing to rank: the fallback alone; unfiltered, a grey still ranks.
    EXPECT_EQ(scoreColors({}), QList<QRgb>{0xFF4285F4u});
    // By default a grey is filtered out for its lack of colour, which leaves nothing to rank and
    // brings in the fallback.
    EXPECT_EQ(scoreColors({{0xFF808080u, 10}}), QList<QRgb>{0xFF4285F4u});
    EXPECT_EQ(scoreColors({{0xFF808080u, 10}}, {.filter = false}), QList<QRgb>{0xFF808080u});
    // L*a*b* there and back.
    for (QRgb c : {0xFF000000u, 0xFFFFFFFFu, 0xFF1E5AC8u, 0xFFDC2828u}) EXPECT_EQ(argbFromLab(labFromArgb(c)), c);
}

} // namespace
