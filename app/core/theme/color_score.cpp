/*
 * Ranks picture colours as theme seeds in three passes. The first converts each colour to HCT and
 * adds its population to one of 360 hue bins; the second spreads each bin's share over its
 * neighbours and scores the colours by that share and their chroma; the third picks from the
 * sorted scores while keeping hues apart. The result is never empty, because the fallback stands
 * in when nothing was chosen.
 */
#include "app/core/theme/color_score.h"

#include "app/core/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr double kScoreTargetChroma = 48.0;
constexpr double kScoreWeightProportion = 0.7;
constexpr double kScoreWeightChromaAbove = 0.3;
constexpr double kScoreWeightChromaBelow = 0.1;
constexpr double kScoreCutoffChroma = 5.0;
constexpr double kScoreCutoffExcitedProportion = 0.01;

int scoreSanitizedHue(int degrees)
{
    degrees %= 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

// The shorter way round the circle: for 350 and 10, 180 - |340 - 180| gives 20, not 340.
double scoreHueDistance(double a, double b) { return 180.0 - std::abs(std::abs(a - b) - 180.0); }

struct ScoredColor {
    QRgb argb;
    Hct hct;
    double score;
};

} // namespace

QList<QRgb> scoreColors(const QList<QuantizedColor>& colorsToPopulation, const ColorScoreOptions& options)
{
    std::vector<std::pair<QRgb, Hct>> colors;
    std::array<double, 360> huePopulation{};
    double populationSum = 0;
    for (const QuantizedColor& c : colorsToPopulation) {
        const Hct hct = hctFromArgb(c.argb);
        colors.emplace_back(c.argb, hct);
        huePopulation[scoreSanitizedHue(static_cast<int>(std::floor(hct.hue)))] += c.population;
        populationSum += c.population;
    }
    // A hue counts the share of its 30 degree neighbourhood.
    std::array<double, 360> excited{};
    if (populationSum > 0) {
        for (int hue = 0; hue < 360; ++hue) {
            const double proportion = huePopulation[hue] / populationSum;
            // The window is 30 bins, from hue - 14 to hue + 15, wrapped at the ends: hue 5 adds to
            // bins 351 to 359 and 0 to 20.
            for (int i = hue - 14; i < hue + 16; ++i) excited[scoreSanitizedHue(i)] += proportion;
        }
    }
    std::vector<ScoredColor> scored;
    for (const auto& [argb, hct] : colors) {
        // Rounding can give 360 (from 359.6), which the wrap turns into bin 0.
        const double proportion = excited[scoreSanitizedHue(static_cast<int>(std::floor(hct.hue + 0.5)))];
        if (options.filter && (hct.chroma < kScoreCutoffChroma || proportion <= kScoreCutoffExcitedProportion)) continue;
        const double proportionScore = proportion * 100.0 * kScoreWeightProportion;
        const double chromaWeight = hct.chroma < kScoreTargetChroma ? kScoreWeightChromaBelow : kScoreWeightChromaAbove;
        // With a share of 0.5, chroma 60 scores 35 + 12 * 0.3 = 38.6 and chroma 28 scores 35 - 20
        // * 0.1 = 33.
        scored.push_back({argb, hct, proportionScore + (hct.chroma - kScoreTargetChroma) * chromaWeight});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const ScoredColor& a, const ScoredColor& b) { return a.score > b.score; });
    // Hues as far apart as possible: from 90 degrees down to 15 until enough are found.
    std::vector<const ScoredColor*> chosen;
    for (int difference = 90; difference >= 15; --difference) {
        // Each narrower spacing starts afresh from the best score; if 15 degrees still finds too
        // few, that last selection is used. The pointers refer into scored, which must not change
        // from here on.
        chosen.clear();
        for (const ScoredColor& candidate : scored) {
            const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const ScoredColor* c) {
                return scoreHueDistance(candidate.hct.hue, c->hct.hue) < difference;
            });
            if (!near) chosen.push_back(&candidate);
            if (static_cast<int>(chosen.size()) >= options.desired) break;
        }
        if (static_cast<int>(chosen.size()) >= options.desired) break;
    }
    QList<QRgb> out;
    if (chosen.empty()) out.append(options.fallback);
    for (const ScoredColor* c : chosen) out.append(c->argb);
    return out;
}
