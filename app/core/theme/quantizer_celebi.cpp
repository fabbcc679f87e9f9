/*
 * Reduces a picture to a few colours with their pixel counts, in two stages. Wu's method cuts the
 * RGB cube into boxes, at each step splitting the box with the largest variance, and yields the
 * mean colour of each. Those means then start a weighted k-means in Lab space, run over the
 * distinct colours, which refines them and counts the pixels. The stages meet in quantizeCelebi(),
 * and the fixed number sequence makes equal input give equal output.
 */
#include "app/core/theme/quantizer_celebi.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kWuIndexBits = 5;
// The extra layer at index 0 stays zero, so the cumulative sums can look one step back without a
// bounds check.
constexpr int kWuSide = 33; // (1 << index bits) + 1
constexpr int kWuTotal = kWuSide * kWuSide * kWuSide;
constexpr double kLabEpsilon = 216.0 / 24389.0;
constexpr double kLabKappa = 24389.0 / 27.0;
constexpr std::array<double, 3> kLabWhite{95.047, 100.0, 108.883};

// JavaScript's Math.round, which the published results were made with: halves go up.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

double quantizerLinearized(int channel)
{
    const double v = channel / 255.0;
    return v <= 0.040449936 ? v / 12.92 * 100.0 : std::pow((v + 0.055) / 1.055, 2.4) * 100.0;
}

int quantizerDelinearized(double linear)
{
    const double v = linear / 100.0;
    const double d = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return std::clamp(roundHalfUp(d * 255.0), 0, 255);
}

// The cube root is replaced by a straight line near black, where its slope would grow without
// limit; labInvf() reverses both parts.
double labF(double t) { return t > kLabEpsilon ? std::pow(t, 1.0 / 3.0) : (kLabKappa * t + 16) / 116; }

double labInvf(double ft)
{
    const double ft3 = ft * ft * ft;
    return ft3 > kLabEpsilon ? ft3 : (116 * ft - 16) / kLabKappa;
}

enum class WuAxis { red, green, blue };

// Lower bounds are exclusive and upper bounds inclusive: r0 = 0 and r1 = 32 cover cells 1 to 32.
// vol counts cells, not pixels.
struct WuBox {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0, vol = 0;
};

// The shifts multiply by 33 * 33 = 1089 (1024 + 64 + 1) and by 33 (32 + 1): (1, 2, 3) gives 1089 +
// 66 + 3 = 1158.
int wuIndex(int r, int g, int b) { return (r << (kWuIndexBits * 2)) + (r << (kWuIndexBits + 1)) + r + (g << kWuIndexBits) + g + b; }

// Wu's colour quantiser over a 32-level cube of summed moments.
class WuQuantizer {
public:
    // The order is fixed: moments() turns the histogram into cumulative sums in place, and the
    // later steps read only those sums.
    QList<QRgb> quantize(const QList<QRgb>& pixels, int maxColors)
    {
        histogram(pixels);
        moments();
        const int count = createBoxes(maxColors);
        return results(count);
    }

private:
    // Collects per cell the pixel count, the channel sums and the sum of squared channels, which
    // are enough to get the mean and variance of a box without revisiting pixels. Pixels that are
    // not fully opaque are left out.
    void histogram(const QList<QRgb>& pixels)
    {
        weights_.assign(kWuTotal, 0);
        momentsR_.assign(kWuTotal, 0);
        momentsG_.assign(kWuTotal, 0);
        momentsB_.assign(kWuTotal, 0);
        moments_.assign(kWuTotal, 0);
        for (QRgb pixel : pixels) {
            if (qAlpha(pixel) < 255) continue;
            const int red = qRed(pixel);
            const int green = qGreen(pixel);
            const int blue = qBlue(pixel);
            constexpr int shift = 8 - kWuIndexBits;
            // Keeps the top 5 bits and moves past the zero layer: 0 goes to cell 1 and 255 to 31 +
            // 1 = 32.
            const int index = wuIndex((red >> shift) + 1, (green >> shift) + 1, (blue >> shift) + 1);
            weights_[index] += 1;
            momentsR_[index] += red;
            momentsG_[index] += green;
            momentsB_[index] += blue;
            // At most 3 * 255 * 255 = 195075 for one pixel, so the int sum cannot overflow; the
            // running total is a double.
            moments_[index] += red * red + green * green + blue * blue;
        }
    }

    // Afterwards each cell holds the total of all cells with indices up to its own on the three
    // axes. line sums along blue, area adds the green rows, and the previous red plane supplies
    // the rest. Working upwards matters: a cell's raw value is read before it is overwritten, and
    // the plane below must already be cumulative.
    void moments()
    {
        for (int r = 1; r < kWuSide; ++r) {
            std::array<double, kWuSide> area{}, areaR{}, areaG{}, areaB{}, area2{};
            for (int g = 1; g < kWuSide; ++g) {
                double line = 0, lineR = 0, lineG = 0, lineB = 0, line2 = 0;
                for (int b = 1; b < kWuSide; ++b) {
                    const int index = wuIndex(r, g, b);
                    line += weights_[index];
                    lineR += momentsR_[index];
                    lineG += momentsG_[index];
                    lineB += momentsB_[index];
                    line2 += moments_[index];
                    area[b] += line;
                    areaR[b] += lineR;
                    areaG[b] += lineG;
                    areaB[b] += lineB;
                    area2[b] += line2;
                    const int previous = wuIndex(r - 1, g, b);
                    weights_[index] = weights_[previous] + area[b];
                    momentsR_[index] = momentsR_[previous] + areaR[b];
                    momentsG_[index] = momentsG_[previous] + areaG[b];
                    momentsB_[index] = momentsB_[previous] + areaB[b];
                    moments_[index] = moments_[previous] + area2[b];
                }
            }
        }
    }

    // Starts with one box over the whole cube and splits until maxColors boxes exist or none is
    // worth splitting; returns the number in use. maxColors must be at least 1, because box 0 is
    // written at once.
    int createBoxes(int maxColors)
    {
        cubes_.assign(maxColors, WuBox{});
        std::vector<double> variance(maxColors, 0.0);
        cubes_[0].r1 = cubes_[0].g1 = cubes_[0].b1 = kWuSide - 1;
        int generated = maxColors;
        int next = 0;
        for (int i = 1; i < maxColors; ++i) {
            if (cut(cubes_[next], cubes_[i])) {
                // A box of a single cell cannot be cut further, so it gets no variance and is not
                // picked again.
                variance[next] = cubes_[next].vol > 1 ? boxVariance(cubes_[next]) : 0.0;
                variance[i] = cubes_[i].vol > 1 ? boxVariance(cubes_[i]) : 0.0;
            } else {
                // The box could not be cut. Zero variance takes it out of the running, and
                // stepping i back lets another box use the same slot.
                variance[next] = 0.0;
                --i;
            }
            next = 0;
            double temp = variance[0];
            for (int j = 1; j <= i; ++j) {
                if (variance[j] > temp) {
                    temp = variance[j];
                    next = j;
                }
            }
            // No box has any spread left, so boxes 0 to i are the final ones.
            if (temp <= 0.0) {
                generated = i + 1;
                break;
            }
        }
        return generated;
    }

    QList<QRgb> results(int count) const
    {
        QList<QRgb> colors;
        for (int i = 0; i < count; ++i) {
            const WuBox& cube = cubes_[i];
            const double weight = volume(cube, weights_);
            // A box without pixels has no mean; skipping it also avoids dividing by zero. If no
            // pixel was opaque the result is empty.
            if (weight <= 0) continue;
            const int r = roundHalfUp(volume(cube, momentsR_) / weight);
            const int g = roundHalfUp(volume(cube, momentsG_) / weight);
            const int b = roundHalfUp(volume(cube, momentsB_) / weight);
            colors.append(0xFF000000u | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF));
        }
        return colors;
    }

    // The sum of squared distances to the box's mean, not divided by the count. Two pixels with
    // red 10 and 20 and no other colour give 500 - 30 * 30 / 2 = 50. The box must hold pixels,
    // which a successful cut() ensures for both halves.
    double boxVariance(const WuBox& cube) const
    {
        const double dr = volume(cube, momentsR_);
        const double dg = volume(cube, momentsG_);
        const double db = volume(cube, momentsB_);
        const double xx = volume(cube, moments_);
        return xx - (dr * dr + dg * dg + db * db) / volume(cube, weights_);
    }

    // Splits one at the best plane of the three axes: one keeps the lower part and two receives
    // the upper. On false neither box has been changed.
    bool cut(WuBox& one, WuBox& two) const
    {
        const double wholeR = volume(one, momentsR_);
        const double wholeG = volume(one, momentsG_);
        const double wholeB = volume(one, momentsB_);
        const double wholeW = volume(one, weights_);
        const auto [cutR, maxR] = maximize(one, WuAxis::red, one.r0 + 1, one.r1, wholeR, wholeG, wholeB, wholeW);
        const auto [cutG, maxG] = maximize(one, WuAxis::green, one.g0 + 1, one.g1, wholeR, wholeG, wholeB, wholeW);
        const auto [cutB, maxB] = maximize(one, WuAxis::blue, one.b0 + 1, one.b1, wholeR, wholeG, wholeB, wholeW);
        WuAxis axis;
        if (maxR >= maxG && maxR >= maxB) {
            // Only red needs this test. Reaching another branch means its score is above maxR,
            // hence above 0, and so a cut position was found.
            if (cutR < 0) return false;
            axis = WuAxis::red;
        } else if (maxG >= maxR && maxG >= maxB) {
            axis = WuAxis::green;
        } else {
            axis = WuAxis::blue;
        }
        // The upper corner has to be copied before the switch lowers one of the bounds of one.
        two.r1 = one.r1;
        two.g1 = one.g1;
        two.b1 = one.b1;
        switch (axis) {
        case WuAxis::red:
            one.r1 = cutR;
            // Since lower bounds are exclusive, starting two where one ends shares no cell and
            // leaves none out.
            two.r0 = one.r1;
            two.g0 = one.g0;
            two.b0 = one.b0;
            break;
        case WuAxis::green:
            one.g1 = cutG;
            two.r0 = one.r0;
            two.g0 = one.g1;
            two.b0 = one.b0;
            break;
        case WuAxis::blue:
            one.b1 = cutB;
            two.r0 = one.r0;
            two.g0 = one.g0;
            two.b0 = one.b1;
            break;
        }
        one.vol = (one.r1 - one.r0) * (one.g1 - one.g0) * (one.b1 - one.b0);
        two.vol = (two.r1 - two.r0) * (two.g1 - two.g0) * (two.b1 - two.b0);
        return true;
    }

    // Finds the plane that leaves the least variance in the two halves. The sum of squares is the
    // same for every plane, so it is enough to maximise squared channel sums over weight, added
    // for both halves. Returns -1 as the position if no plane scores above 0.
    std::pair<int, double> maximize(const WuBox& cube, WuAxis axis, int first, int last, double wholeR, double wholeG,
                                    double wholeB, double wholeW) const
    {
        const double bottomR = bottom(cube, axis, momentsR_);
        const double bottomG = bottom(cube, axis, momentsG_);
        const double bottomB = bottom(cube, axis, momentsB_);
        const double bottomW = bottom(cube, axis, weights_);
        double max = 0.0;
        int cutAt = -1;
        for (int i = first; i < last; ++i) {
            double halfR = bottomR + top(cube, axis, i, momentsR_);
            double halfG = bottomG + top(cube, axis, i, momentsG_);
            double halfB = bottomB + top(cube, axis, i, momentsB_);
            double halfW = bottomW + top(cube, axis, i, weights_);
            // Both halves must hold pixels: an empty one would divide by zero and split nothing
            // off.
            if (halfW == 0) continue;
            double temp = (halfR * halfR + halfG * halfG + halfB * halfB) / halfW;
            halfR = wholeR - halfR;
            halfG = wholeG - halfG;
            halfB = wholeB - halfB;
            halfW = wholeW - halfW;
            if (halfW == 0) continue;
            temp += (halfR * halfR + halfG * halfG + halfB * halfB) / halfW;
            if (temp > max) {
                max = temp;
                cutAt = i;
            }
        }
        return {cutAt, max};
    }

    // The total of any box from eight lookups: inclusion and exclusion over the corners of the
    // cumulative sums, with a plus for the upper corner and a sign change for each lower bound
    // used.
    static double volume(const WuBox& c, const std::vector<double>& m)
    {
        return m[wuIndex(c.r1, c.g1, c.b1)] - m[wuIndex(c.r1, c.g1, c.b0)] - m[wuIndex(c.r1, c.g0, c.b1)] +
               m[wuIndex(c.r1, c.g0, c.b0)] - m[wuIndex(c.r0, c.g1, c.b1)] + m[wuIndex(c.r0, c.g1, c.b0)] +
               m[wuIndex(c.r0, c.g0, c.b1)] - m[wuIndex(c.r0, c.g0, c.b0)];
    }

    // The four terms of volume() that use the lower bound of the axis. They do not depend on the
    // cut position, so maximize() computes them once.
    static double bottom(const WuBox& c, WuAxis axis, const std::vector<double>& m)
    {
        switch (axis) {
        case WuAxis::red:
            return -m[wuIndex(c.r0, c.g1, c.b1)] + m[wuIndex(c.r0, c.g1, c.b0)] + m[wuIndex(c.r0, c.g0, c.b1)] - m[wuIndex(c.r0, c.g0, c.b0)];
        case WuAxis::green:
            return -m[wuIndex(c.r1, c.g0, c.b1)] + m[wuIndex(c.r1, c.g0, c.b0)] + m[wuIndex(c.r0, c.g0, c.b1)] - m[wuIndex(c.r0, c.g0, c.b0)];
        case WuAxis::blue:
            return -m[wuIndex(c.r1, c.g1, c.b0)] + m[wuIndex(c.r1, c.g0, c.b0)] + m[wuIndex(c.r0, c.g1, c.b0)] - m[wuIndex(c.r0, c.g0, c.b0)];
        }
        return 0;
    }

    // The four terms that use the upper bound, with p in its place; bottom() + top(p) is the total
    // of the box cut off at p.
    static double top(const WuBox& c, WuAxis axis, int p, const std::vector<double>& m)
    {
        switch (axis) {
        case WuAxis::red:
            return m[wuIndex(p, c.g1, c.b1)] - m[wuIndex(p, c.g1, c.b0)] - m[wuIndex(p, c.g0, c.b1)] + m[wuIndex(p, c.g0, c.b0)];
        case WuAxis::green:
            return m[wuIndex(c.r1, p, c.b1)] - m[wuIndex(c.r1, p, c.b0)] - m[wuIndex(c.r0, p, c.b1)] + m[wuIndex(c.r0, p, c.b0)];
        case WuAxis::blue:
            return m[wuIndex(c.r1, c.g1, p)] - m[wuIndex(c.r1, c.g0, p)] - m[wuIndex(c.r0, c.g1, p)] + m[wuIndex(c.r0, c.g0, p)];
        }
        return 0;
    }

    // Plain per-cell sums after histogram(), cumulative sums after moments(). Doubles hold these
    // whole numbers exactly up to 2^53.
    std::vector<double> weights_, momentsR_, momentsG_, momentsB_, moments_;
    std::vector<WuBox> cubes_;
};

// The k-means' first assignment of points to clusters comes from this fixed sequence, so a
// picture always gives the same colours (and the recorded results can be checked).
class WsmeansSequence {
public:
    double next()
    {
        // The unsigned arithmetic wraps at 2^32 by design, and dividing by 2^32 keeps the result
        // at or above 0 and below 1.
        state_ = state_ * 1664525u + 1013904223u;
        return state_ / 4294967296.0;
    }

private:
    uint32_t state_ = 0x42688;
};

// The squared distance: enough for comparing, and callers take the root where real lengths matter.
double labDistance(const LabColor& x, const LabColor& y)
{
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

} // namespace

LabColor labFromArgb(QRgb argb)
{
    const double r = quantizerLinearized(qRed(argb));
    const double g = quantizerLinearized(qGreen(argb));
    const double b = quantizerLinearized(qBlue(argb));
    const double x = 0.41233895 * r + 0.35762064 * g + 0.18051042 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.01932141 * r + 0.11916382 * g + 0.95034478 * b;
    const double fx = labF(x / kLabWhite[0]);
    const double fy = labF(y / kLabWhite[1]);
    const double fz = labF(z / kLabWhite[2]);
    return {116.0 * fy - 16, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

// Lab can describe colours outside sRGB; the clamp in quantizerDelinearized() brings each channel
// back to 0..255. The result is opaque.
QRgb argbFromLab(const LabColor& lab)
{
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = lab.a / 500.0 + fy;
    const double fz = fy - lab.b / 200.0;
    const double x = labInvf(fx) * kLabWhite[0];
    const double y = labInvf(fy) * kLabWhite[1];
    const double z = labInvf(fz) * kLabWhite[2];
    const double r = 3.2413774792388685 * x + -1.5376652402851851 * y + -0.49885366846268053 * z;
    const double g = -0.9691452513005321 * x + 1.8758853451067872 * y + 0.04156585616912061 * z;
    const double b = 0.05562093689691305 * x + -0.20395524564742123 * y + 1.0571799111220335 * z;
    return qRgb(quantizerDelinearized(r), quantizerDelinearized(g), quantizerDelinearized(b));
}

QList<QRgb> quantizeWu(const QList<QRgb>& pixels, int maxColors)
{
    // createBoxes() writes to box 0 without checking, so a count of 0 or less has to stop here.
    if (maxColors <= 0) return {};
    WuQuantizer wu;
    return wu.quantize(pixels, maxColors);
}

// K-means over distinct colours, each weighted by its pixel count, so the cost of a pass depends
// on the number of different colours rather than on the picture's size. Without starting clusters
// it takes its centres from the fixed sequence.
QList<QuantizedColor> quantizeWsmeans(const QList<QRgb>& inputPixels, const QList<QRgb>& startingClusters, int maxColors)
{
    constexpr int kMaxIterations = 10;
    constexpr double kMinMovement = 3.0;
    // Distinct colours in the order first seen, with their counts.
    QHash<QRgb, int> slotOf;
    std::vector<LabColor> points;
    std::vector<int> counts;
    for (QRgb pixel : inputPixels) {
        auto it = slotOf.find(pixel);
        if (it == slotOf.end()) {
            slotOf.insert(pixel, static_cast<int>(points.size()));
            points.push_back(labFromArgb(pixel));
            counts.push_back(1);
        } else {
            ++counts[*it];
        }
    }
    const int pointCount = static_cast<int>(points.size());
    int clusterCount = std::min(maxColors, pointCount);
    // There are never more clusters than distinct colours or given starts. Further starts are
    // converted but not used.
    if (!startingClusters.isEmpty()) clusterCount = std::min(clusterCount, static_cast<int>(startingClusters.size()));
    if (clusterCount <= 0) return {};
    WsmeansSequence sequence;
    std::vector<LabColor> clusters;
    for (QRgb c : startingClusters) clusters.push_back(labFromArgb(c));
    if (startingClusters.isEmpty()) {
        for (int i = 0; i < clusterCount; ++i) {
            const double l = sequence.next() * 100.0;
            const double a = sequence.next() * 201.0 - 100.0;
            const double b = sequence.next() * 201.0 - 100.0;
            clusters.push_back({l, a, b});
        }
    }
    std::vector<int> clusterIndices(pointCount);
    // next() stays below 1, so the index is at most clusterCount - 1.
    for (int i = 0; i < pointCount; ++i) clusterIndices[i] = static_cast<int>(std::floor(sequence.next() * clusterCount));
    // The distance between clusters i and j; the diagonal keeps -1, as in the published code.
    std::vector<std::vector<double>> between(clusterCount, std::vector<double>(clusterCount, -1.0));
    std::vector<int> populations(clusterCount, 0);
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        // Centres moved in the last pass, so the distances are refreshed before the skip test
        // below relies on them.
        for (int i = 0; i < clusterCount; ++i)
            for (int j = i + 1; j < clusterCount; ++j) between[i][j] = between[j][i] = labDistance(clusters[i], clusters[j]);
        int moved = 0;
        for (int i = 0; i < pointCount; ++i) {
            const LabColor& point = points[i];
            const int previousIndex = clusterIndices[i];
            const double previousDistance = labDistance(point, clusters[previousIndex]);
            double minimum = previousDistance;
            int newIndex = -1;
            for (int j = 0; j < clusterCount; ++j) {
                // Far clusters cannot be nearer (triangle inequality on squared distances).
                if (between[previousIndex][j] >= 4 * previousDistance) continue;
                const double distance = labDistance(point, clusters[j]);
                if (distance < minimum) {
                    minimum = distance;
                    newIndex = j;
                }
            }
            // A point changes cluster only if it gets nearer by more than 3 Lab units: from 10 to
            // 6 it moves, from 10 to 8 it stays. This keeps small shifts from prolonging the loop.
            if (newIndex != -1 && std::abs(std::sqrt(minimum) - std::sqrt(previousDistance)) > kMinMovement) {
                ++moved;
                clusterIndices[i] = newIndex;
            }
        }
        // The first pass always continues, since the centres have not yet been computed from the
        // assignments. On a later stop, populations still matches the unchanged assignments.
        if (moved == 0 && iteration != 0) break;
        std::vector<double> sumL(clusterCount, 0), sumA(clusterCount, 0), sumB(clusterCount, 0);
        std::fill(populations.begin(), populations.end(), 0);
        for (int i = 0; i < pointCount; ++i) {
            const int c = clusterIndices[i];
            populations[c] += counts[i];
            sumL[c] += points[i].l * counts[i];
            sumA[c] += points[i].a * counts[i];
            sumB[c] += points[i].b * counts[i];
        }
        for (int c = 0; c < clusterCount; ++c) {
            // An empty cluster has no mean and would divide by zero. It is reset to a default
            // colour and can still win points in a later pass.
            if (populations[c] == 0) {
                clusters[c] = {};
                continue;
            }
            clusters[c] = {sumL[c] / populations[c], sumA[c] / populations[c], sumB[c] / populations[c]};
        }
    }
    QList<QuantizedColor> out;
    QHash<QRgb, bool> seen;
    for (int c = 0; c < clusterCount; ++c) {
        if (populations[c] == 0) continue;
        const QRgb argb = argbFromLab(clusters[c]);
        // Different centres can round to the same sRGB colour; the first one stands, so no colour
        // is listed twice.
        if (seen.contains(argb)) continue;
        seen.insert(argb, true);
        out.append({argb, populations[c]});
    }
    return out;
}

// The number of colours may be lower than maxColors, as Wu's stage can stop early and k-means can
// leave clusters empty. Zero or a negative maxColors gives an empty list.
QList<QuantizedColor> quantizeCelebi(const QList<QRgb>& pixels, int maxColors)
{
    const QList<QRgb> starting = quantizeWu(pixels, maxColors);
    return quantizeWsmeans(pixels, starting, maxColors);
}
