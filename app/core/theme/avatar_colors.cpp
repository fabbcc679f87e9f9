/*
 * Chooses the colours and the character of a monogram avatar. Colours come either from a fixed
 * table, indexed by a hash of a seed, or from a tone whose hue is kept while saturation and
 * lightness are forced into readable bands. The character is found by splitting the name into
 * grapheme clusters, so accents and joined emoji are not torn apart.
 */
#include "app/core/theme/avatar_colors.h"

#include "app/core/utils/grapheme_iterator.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <QList>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

struct PairArgb {
    QRgb lightBackground, lightForeground, darkBackground, darkForeground;
};

constexpr std::array<PairArgb, 8> kPairs{{
    {0xFFD5F6F2, 0xFF0D8271, 0xFF2E4A46, 0xFF7FB8AE},
    {0xFFE0D5F6, 0xFF360D82, 0xFF3A2D52, 0xFFA98FD8},
    {0xFFF6E6D5, 0xFF82470D, 0xFF4A3622, 0xFFD89A5A},
    {0xFFD5E4F6, 0xFF0D4182, 0xFF2A3A4E, 0xFF88A8C8},
    {0xFFF6D5DD, 0xFF820D29, 0xFF4A2D34, 0xFFD292A2},
    {0xFFD6F6D5, 0xFF11820D, 0xFF2F4A2E, 0xFF92B884},
    {0xFFD8D5F6, 0xFF170D82, 0xFF322F52, 0xFF9A93D8},
    {0xFFF6E5D5, 0xFF82450D, 0xFF45382C, 0xFFC6A584},
}};

// std::fmod keeps the sign of its first argument; adding m brings -0.5 modulo 6 to 5.5.
double positiveMod(double a, double m)
{
    const double r = std::fmod(a, m);
    return r < 0 ? r + m : r;
}

struct Hsl {
    double hue = 0;        // degrees, 0..360
    double saturation = 0; // 0..1
};

// Hue and saturation from 8-bit channels; grey has hue 0.
Hsl toHsl(const QColor& c)
{
    const double r = c.red() / 255.0, g = c.green() / 255.0, b = c.blue() / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0;
    if (delta > 0) {
        // When blue exceeds green the quotient is negative and has to wrap: red 1, green 0, blue
        // 0.5 gives -0.5, then 5.5, a hue of 330.
        if (max == r) hue = 60 * positiveMod((g - b) / delta, 6);
        else if (max == g) hue = 60 * ((b - r) / delta + 2);
        else hue = 60 * ((r - g) / delta + 4);
    }
    const double lightness = (max + min) / 2;
    // White would make the divisor zero, so it is caught first. Black divides 0 by 0, and the NaN
    // check in the return turns that into 0.
    const double saturation =
        lightness >= 1.0 ? 0.0 : std::clamp(delta / (1.0 - std::abs(2.0 * lightness - 1.0)), 0.0, 1.0);
    return {std::isnan(hue) ? 0.0 : hue, std::isnan(saturation) ? 0.0 : saturation};
}

// Opaque colour of a hue, saturation and lightness, channels rounded to the nearest step.
QColor fromHsl(double hue, double saturation, double lightness)
{
    const double chroma = (1 - std::abs(2 * lightness - 1)) * saturation;
    const double secondary = chroma * (1 - std::abs(positiveMod(hue / 60, 2) - 1));
    // Shifts the channels so that their middle is the lightness: lightness 0.9 and saturation 0.5
    // give chroma 0.1 and match 0.85, so channels run from 0.85 to 0.95.
    const double match = lightness - chroma / 2;
    // A hue of 360 would give sector 6, past the table, and is held at 5.
    const int sector = std::clamp(static_cast<int>(hue / 60), 0, 5);
    // (red, green, blue) as (chroma, secondary, none) per 60-degree sector of the hue.
    static constexpr std::array<std::array<int, 3>, 6> kRoles{{
        {0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}}};
    const std::array<double, 3> values{chroma, secondary, 0.0};
    // Each entry is an index into values: sector 1 holds {1, 0, 2}, so red takes the secondary,
    // green the chroma and blue nothing.
    const double r = values[kRoles[sector][0]], g = values[kRoles[sector][1]], b = values[kRoles[sector][2]];
    auto channel = [match](double v) { return static_cast<int>(std::lround((v + match) * 255)); };
    return QColor(channel(r), channel(g), channel(b));
}

QList<QString> graphemes(const QString& text)
{
    QList<QString> out;
    if (text.isEmpty()) return out;
    icu::BreakIterator* it = graphemeIterator();
    if (!it) {
        // Without ICU, code points stand in for clusters.
        for (char32_t cp : text.toUcs4()) out << QString::fromUcs4(&cp, 1);
        return out;
    }
    // ICU and QString both count in UTF-16 units, so the boundaries can be passed to mid()
    // unchanged.
    const icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out << text.mid(start, end - start);
    return out;
}

// Covers the basic block and Extension A. Kana, Hangul and ideographs above U+FFFF give false.
bool isCjkIdeograph(char32_t cp)
{
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF);
}

} // namespace

int32_t MinimalAvatarColors::stableHash(const QString& text)
{
    uint32_t h = 0;
    // The mask keeps the hash within 31 bits, so the cast is never negative and the remainder in
    // forSeed is a valid index. "AB" gives 65 * 31 + 66 = 2081, and 2081 % 8 picks row 1.
    for (QChar c : text) h = (h * 31 + c.unicode()) & 0x7FFFFFFFu;
    return static_cast<int32_t>(h);
}

MonogramColors MinimalAvatarColors::forSeed(const QString& seed, Brightness brightness)
{
    // Reordering the table or changing the modulus would give existing seeds other colours.
    const PairArgb& pair = kPairs[seed.isEmpty() ? 0 : stableHash(seed) % 8];
    if (brightness == Brightness::dark) return {QColor::fromRgba(pair.darkBackground), QColor::fromRgba(pair.darkForeground)};
    return {QColor::fromRgba(pair.lightBackground), QColor::fromRgba(pair.lightForeground)};
}

MonogramColors MinimalAvatarColors::forTone(const QColor& tone, Brightness brightness)
{
    // Fixed lightness per brightness sets text apart from background whatever the tone: a fully
    // saturated tone in dark mode is held to 0.40 behind and 0.55 in front.
    const Hsl hsl = toHsl(tone);
    if (brightness == Brightness::dark) {
        return {fromHsl(hsl.hue, std::clamp(hsl.saturation, 0.22, 0.40), 0.235),
                fromHsl(hsl.hue, std::clamp(hsl.saturation, 0.30, 0.55), 0.63)};
    }
    return {fromHsl(hsl.hue, std::clamp(hsl.saturation, 0.45, 0.72), 0.90),
            fromHsl(hsl.hue, std::clamp(hsl.saturation, 0.62, 0.86), 0.28)};
}

QString minimalMonogramGlyph(const QString& displayName)
{
    const QString name = displayName.trimmed();
    if (name.isEmpty()) return QStringLiteral("?");
    const QList<QString> clusters = graphemes(name);
    QString lastIdeograph;
    for (const QString& g : clusters) {
        // Tests the first code point of the cluster. The last match wins, so "ab中文" gives "文".
        if (isCjkIdeograph(g.toUcs4().value(0))) lastIdeograph = g;
    }
    // The trimmed name is not empty here, so there is a first cluster to fall back on.
    return lastIdeograph.isEmpty() ? clusters.first() : lastIdeograph;
}

QString firstGrapheme(const QString& text)
{
    // Unlike the monogram, the text is not trimmed, so a leading space is returned as it is, and
    // empty text gives an empty string.
    const QList<QString> clusters = graphemes(text);
    return clusters.isEmpty() ? QString() : clusters.first();
}
