#pragma once
// Colours taken from a background picture: the seed (the Material quantiser and seed ranking),
// whether the picture is too grey to tint anything, the dark theme's scrim strength and three
// tones each for the light and the dark theme (the own-message fill first).
//
//   WallpaperDerived d = deriveWallpaperFromImageBytes(bytes);   // throws WallpaperPickError

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>

#include <array>
#include <stdexcept>
#include <string>

inline constexpr int kWallpaperDeriveWidth = 112;
inline constexpr QRgb kWallpaperFallbackSeed = 0xFF4285F4;

enum class WallpaperPickRefusal { tooLarge, unreadable };

class WallpaperPickError : public std::runtime_error {
public:
    WallpaperPickError(WallpaperPickRefusal refusal, const std::string& what) : std::runtime_error(what), refusal_(refusal) {}
    WallpaperPickRefusal refusal() const { return refusal_; }

private:
    WallpaperPickRefusal refusal_;
};

using WallpaperRoles = std::array<QRgb, 3>;

struct WallpaperDerived {
    QRgb seed = kWallpaperFallbackSeed;
    bool neutral = true;
    double scrim = 0.16;
    WallpaperRoles light{};
    WallpaperRoles dark{};
    bool operator==(const WallpaperDerived&) const = default;
};

WallpaperDerived deriveWallpaperFromPixels(const QList<QRgb>& pixels);
// Decodes at 112 px wide; throws WallpaperPickError(unreadable) when the bytes do not decode.
WallpaperDerived deriveWallpaperFromImageBytes(const QByteArray& bytes);

// JPEG, PNG (and the other formats Qt reads) and WebP, scaled to `targetWidth` (the height
// follows; 0 keeps the picture's own size); a null image when the bytes do not decode or the
// decoder refuses the pixel size.
QImage decodeWallpaperImage(const QByteArray& bytes, int targetWidth);
