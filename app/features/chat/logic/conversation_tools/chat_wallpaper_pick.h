#pragma once
// Reading a picked background image: a file over 100 MB is refused before it is read; the
// read, the 112 px decode and the colours taken from it run on a worker, so the window never
// waits for a large picture; a file that does not decode is refused.
//
//   WallpaperPick pick = co_await loadWallpaperPick(path);   // throws WallpaperPickError

#include "platform/async/task.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <stdexcept>

inline constexpr qint64 kWallpaperMaxBytes = 104'857'600;
inline constexpr int kWallpaperDeriveWidth = 112;

enum class WallpaperPickRefusal { tooLarge, unreadable };

class WallpaperPickError : public std::runtime_error {
public:
    WallpaperPickError(WallpaperPickRefusal refusal, const std::string& what) : std::runtime_error(what), refusal_(refusal) {}
    WallpaperPickRefusal refusal() const { return refusal_; }

private:
    WallpaperPickRefusal refusal_;
};
// "The image exceeds the 100 MB limit." / "Couldn't read the image".
QString wallpaperPickRefusalText(WallpaperPickRefusal refusal);

// Colours taken from a picture: the seed, whether it is too grey to tint anything, the dark
// theme's scrim strength and three tones each for the light and the dark theme.
struct WallpaperDerived {
    QRgb seed = 0xFF4285F4;
    bool neutral = true;
    double scrim = 0.16;
    std::array<QRgb, 3> light{};
    std::array<QRgb, 3> dark{};
    bool operator==(const WallpaperDerived&) const = default;
};
WallpaperDerived deriveWallpaperFromPixels(const QList<QRgb>& pixels);
// Decodes at 112 px wide; throws WallpaperPickError(unreadable) when the bytes do not decode.
WallpaperDerived deriveWallpaperFromImageBytes(const QByteArray& bytes);

struct WallpaperPick {
    QByteArray bytes;
    QString sourceName;
    WallpaperDerived derived;
};
Task<WallpaperPick> loadWallpaperPick(QString path);
