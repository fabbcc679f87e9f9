#pragma once
// Colours and glyphs of minimal monogram avatars: a fixed pair list picked by a stable hash of
// a seed, or a pair derived from the sampled tone of the person's picture.
//
//   MonogramColors c = MinimalAvatarColors::forSeed(userId, Brightness::dark);
//   QString glyph = minimalMonogramGlyph(displayName);

#include "app/core/theme/brightness.h"

#include <QColor>
#include <QString>

#include <cstdint>

struct MonogramColors {
    QColor background;
    QColor foreground;
    bool operator==(const MonogramColors&) const = default;
};

struct MinimalAvatarColors {
    // The same on every run: h = (h * 31 + code unit) & 0x7FFFFFFF.
    static int32_t stableHash(const QString& text);
    static MonogramColors forSeed(const QString& seed, Brightness brightness);
    // The tone's hue with lightness and saturation fixed per brightness (grey still gets colour).
    static MonogramColors forTone(const QColor& tone, Brightness brightness);
};

// The last CJK ideograph of the trimmed name, else its first grapheme; "?" for a blank name.
QString minimalMonogramGlyph(const QString& displayName);

// The first user-perceived character (extended grapheme cluster); empty for empty text.
QString firstGrapheme(const QString& text);
