/*
 * Converts between sRGB and hue, chroma and tone. The forward path goes through linear light, XYZ
 * and adapted cone responses to hue and chroma, while tone comes straight from the luminance Y.
 * The way back has no direct formula for the lightness J that yields a given tone, so it searches
 * for J by bisection, and searches again for a chroma when the wanted one lies outside sRGB. Both
 * directions share the constants of viewing(), so they must stay exact inverses of each other.
 */
#include "app/core/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

using Vec3 = std::array<double, 3>;

constexpr double kPi = std::numbers::pi;
// Where the CIE L* curve changes from a cube root to a straight line; kKappa is the slope of that
// line.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
constexpr Vec3 kWhite{95.047, 100.0, 108.883};

// Undoes the sRGB transfer curve, giving 0..100 to match the scale of XYZ and kWhite.
double linearized(int channel)
{
    const double v = channel / 255.0;
    return 100.0 * (v <= 0.040449936 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}

int delinearized(double linear)
{
    const double v = linear / 100.0;
    const double d = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    // The clamp absorbs values slightly outside 0..100, which inGamut() lets through.
    return std::clamp(static_cast<int>(std::lround(d * 255.0)), 0, 255);
}

Vec3 mul(const double m[3][3], const Vec3& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

constexpr double kSrgbToXyz[3][3] = {{0.41233895, 0.35762064, 0.18051042},
                                     {0.2126, 0.7152, 0.0722},
                                     {0.01932141, 0.11916382, 0.95034478}};
constexpr double kXyzToSrgb[3][3] = {{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                                     {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                                     {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}};
constexpr double kXyzToCone[3][3] = {{0.401288, 0.650173, -0.051461},
                                     {-0.250268, 1.204414, 0.045854},
                                     {-0.002079, 0.048952, 0.953127}};
constexpr double kConeToXyz[3][3] = {{1.86206786, -1.01125463, 0.14918677},
                                     {0.38752654, 0.62144744, -0.00897398},
                                     {-0.01584150, -0.03412294, 1.04996444}};

// The standard viewing conditions: D65, adapting luminance of a 50 L* background at 200 lux
// over pi, average surround, no discounting.
struct Viewing {
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;
};

// Computed on first use and then shared, because each search step of hctToArgb() needs these
// constants.
const Viewing& viewing()
{
    static const Viewing v = [] {
        const double adapting = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
        const Vec3 rgbW = mul(kXyzToCone, kWhite);
        const double f = 0.8 + 2.0 / 10.0;
        const double c = 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adapting - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        Viewing out{};
        out.nc = f;
        out.c = c;
        // Scales each cone channel towards a white of 100; d = 1 would adapt fully and d = 0 would
        // leave the channel as it is.
        for (int i = 0; i < 3; ++i) out.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adapting + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        out.fl = k4 * adapting + 0.1 * k4F * k4F * std::cbrt(5.0 * adapting);
        out.flRoot = std::pow(out.fl, 0.25);
        out.n = yFromLstar(50.0) / kWhite[1];
        out.z = 1.48 + std::sqrt(out.n);
        out.nbb = 0.725 / std::pow(out.n, 0.2);
        out.ncb = out.nbb;
        Vec3 rgbA{};
        for (int i = 0; i < 3; ++i) {
            const double factor = std::pow(out.fl * out.rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * factor / (factor + 27.13);
        }
        // The achromatic response of white, against which J is measured: a colour with this
        // response has J = 100.
        out.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * out.nbb;
        return out;
    }();
    return v;
}

// Compresses a cone response. The power is taken of the magnitude and the sign put back, since a
// fractional power of a negative number is NaN.
double adapted(double component)
{
    const Viewing& v = viewing();
    const double af = std::pow(v.fl * std::abs(component) / 100.0, 0.42);
    return std::copysign(400.0 * af / (af + 27.13), component);
}

// The inverse of adapted(). Responses above 400 make the quotient negative, and max() turns that
// into 0 so the fractional power stays defined.
double unadapted(double adaptedComponent)
{
    const Viewing& v = viewing();
    const double a = std::abs(adaptedComponent);
    const double base = std::max(0.0, 27.13 * a / (400.0 - a));
    return std::copysign((100.0 / v.fl) * std::pow(base, 1.0 / 0.42), adaptedComponent);
}

// Linear sRGB (0..100 per channel) of a CAM16 colour given by J, chroma and hue.
Vec3 linearRgbOfJch(double j, double chroma, double hueDegrees)
{
    const Viewing& v = viewing();
    // Zero J would divide by zero, and zero chroma needs no scaling; both become a colourless t =
    // 0.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
    const double h = hueDegrees * kPi / 180.0;
    const double eHue = 0.25 * (std::cos(h + 2.0) + 3.8);
    // Inverts the J formula of hctFromArgb(): the exponent there is c * z, here its reciprocal.
    const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double p2 = ac / v.nbb;
    const double hSin = std::sin(h);
    const double hCos = std::cos(h);
    // Solves the forward definition of t for the length of the (a, b) vector; the hue supplies its
    // direction.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    const Vec3 cone{unadapted(rA) / v.rgbD[0], unadapted(gA) / v.rgbD[1], unadapted(bA) / v.rgbD[2]};
    return mul(kXyzToSrgb, mul(kConeToXyz, cone));
}

bool inGamut(const Vec3& rgb)
{
    // Tolerates rounding and search error on the 0..100 scale, so colours on the edge of sRGB
    // still count as inside.
    constexpr double slack = 0.01;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

// The J that gives the colour of this hue and chroma the wanted luminance Y; Y grows with J.
double jForY(double y, double chroma, double hue)
{
    double lo = 0.0;
    double hi = 100.0;
    // Sixty halvings shrink the range of 100 to below 1e-16, about the limit of a double.
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2.0;
        const Vec3 rgb = linearRgbOfJch(mid, chroma, hue);
        const double got = kSrgbToXyz[1][0] * rgb[0] + kSrgbToXyz[1][1] * rgb[1] + kSrgbToXyz[1][2] * rgb[2];
        (got < y ? lo : hi) = mid;
    }
    return (lo + hi) / 2.0;
}

QRgb argbOfLinear(const Vec3& rgb)
{
    return qRgb(delinearized(rgb[0]), delinearized(rgb[1]), delinearized(rgb[2]));
}

} // namespace

// L* 50 gives ft = 66 / 116 = 0.569, whose cube is 0.184, so Y is about 18.4. L* 0 falls on the
// straight part and gives exactly 0.
double yFromLstar(double lstar)
{
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return 100.0 * (ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa);
}

double lstarFromY(double y)
{
    const double yn = y / 100.0;
    return yn <= kEpsilon ? kKappa * yn : 116.0 * std::cbrt(yn) - 16.0;
}

// Alpha is ignored. Chroma depends on the viewing conditions, but tone is the L* of Y alone.
Hct hctFromArgb(QRgb argb)
{
    const Viewing& v = viewing();
    const Vec3 xyz = mul(kSrgbToXyz, {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))});
    const Vec3 cone = mul(kXyzToCone, xyz);
    const double rA = adapted(v.rgbD[0] * cone[0]);
    const double gA = adapted(v.rgbD[1] * cone[1]);
    const double bA = adapted(v.rgbD[2] * cone[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    double hue = std::atan2(b, a) * 180.0 / kPi;
    // atan2 gives -180..180, so negative angles are moved up to keep hue in 0..360.
    if (hue < 0) hue += 360.0;
    if (hue >= 360.0) hue -= 360.0;
    const double ac = p2 * v.nbb;
    const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, v.n), 0.73) * std::pow(t, 0.9);
    return Hct{hue, alpha * std::sqrt(j / 100.0), lstarFromY(xyz[1])};
}

// Tries the requested chroma first and reduces it only if the result leaves sRGB, keeping hue and
// tone.
QRgb hctToArgb(double hue, double chroma, double tone)
{
    // Without chroma the hue has no meaning, and at the ends of the tone range only black or white
    // is possible, so the searches are skipped.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) {
        const int grey = delinearized(yFromLstar(tone));
        return qRgb(grey, grey, grey);
    }
    // The double fmod also brings negative angles into range: -30 becomes 330.
    hue = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    const double y = yFromLstar(tone);
    // J is solved anew for each chroma because Y depends on both; reusing one J would shift the
    // tone.
    auto attempt = [&](double c) { return linearRgbOfJch(jForY(y, c, hue), c, hue); };
    if (const Vec3 exact = attempt(chroma); inGamut(exact)) return argbOfLinear(exact);
    // Out of sRGB: the most chroma that still fits at this hue and tone.
    double lo = 0.0;
    double hi = chroma;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        (inGamut(attempt(mid)) ? lo : hi) = mid;
    }
    // lo is used rather than the midpoint because it only moves to chromas that passed the gamut
    // test.
    return argbOfLinear(attempt(lo));
}
