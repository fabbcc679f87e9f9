/*
 * Turns picture bytes into theme colours. The bytes are decoded to a small image, flattened to
 * opaque pixels, reduced to at most 128 colours and ranked; the top colour becomes the seed from
 * which the tones of both themes are built. Averages over all pixels decide separately whether the
 * picture is neutral and how strong the scrim is. The decoder can also be called alone at another
 * width.
 */
#include "app/features/chat/logic/wallpaper/chat_wallpaper_colors.h"

#include "app/core/image/image_utils.h"
#include "app/core/theme/color_score.h"
#include "app/core/theme/hct.h"
#include "app/core/theme/quantizer_celebi.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace {

constexpr int kWallpaperMaxQuantized = 128;
constexpr double kWallpaperNeutralChroma = 14.0;
constexpr double kWallpaperRoleChromaCap = 32.0;

WallpaperRoles wallpaperRolesFor(const Hct& seed, const std::array<double, 3>& tones)
{
    // The cap tames vivid seeds and leaves dull ones alone: chroma 60 becomes 32, chroma 20 stays
    // 20.
    const double chroma = std::min(seed.chroma, kWallpaperRoleChromaCap);
    return {hctToArgb(seed.hue, chroma, tones[0]), hctToArgb(seed.hue, chroma, tones[1]), hctToArgb(seed.hue, chroma, tones[2])};
}

// RIFF also starts other formats such as WAV, so the tag at bytes 8 to 11 has to match too; bytes
// 4 to 7 hold a length and are ignored.
bool wallpaperIsWebp(const QByteArray& bytes) { return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP"; }

// The whole picture decoded, then scaled: libwebp's scaled decode needs the same work.
QImage wallpaperDecodeWebp(const QByteArray& bytes, int targetWidth)
{
    const QImage image = decodeWebpImage(bytes);
    if (image.isNull()) return {};
    return targetWidth > 0 ? image.scaledToWidth(targetWidth, Qt::SmoothTransformation) : image;
}

QList<QRgb> wallpaperOpaquePixels(const QImage& image)
{
    // Premultiplied-free RGBA, then each pixel opaque: 0xFF000000 | r << 16 | g << 8 | b.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QList<QRgb> pixels;
    pixels.reserve(qsizetype(rgba.width()) * rgba.height());
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            const uchar* p = line + x * 4;
            pixels.append(0xFF000000u | (uint(p[0]) << 16) | (uint(p[1]) << 8) | uint(p[2]));
        }
    }
    return pixels;
}

} // namespace

WallpaperDerived deriveWallpaperFromPixels(const QList<QRgb>& pixels)
{
    WallpaperDerived out;
    double chromaSum = 0;
    double luminanceSum = 0;
    for (QRgb p : pixels) {
        chromaSum += hctFromArgb(p | 0xFF000000u).chroma;
        luminanceSum += (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) / 255.0;
    }
    // An empty list divides by 1, which leaves both averages at 0 instead of NaN.
    const double n = pixels.isEmpty() ? 1.0 : static_cast<double>(pixels.size());
    const double averageChroma = chromaSum / n;
    const double averageLuminance = luminanceSum / n;
    const QList<QRgb> ranked = scoreColors(quantizeCelebi(pixels, kWallpaperMaxQuantized));
    out.seed = ranked.isEmpty() ? kWallpaperFallbackSeed : ranked.first();
    // A ranking that holds nothing but the fallback seed counts as having no usable colour, so the
    // picture is neutral whatever its average chroma.
    const bool onlyFallback = ranked.size() == 1 && ranked.first() == kWallpaperFallbackSeed;
    out.neutral = pixels.isEmpty() || onlyFallback || averageChroma < kWallpaperNeutralChroma;
    // Brighter pictures get a stronger scrim: average 0.7 gives 0.45, 0.5 gives 0.3 and 0.2 gives
    // 0.16. The limits are exclusive, so exactly 0.62 still gives 0.3.
    out.scrim = averageLuminance > 0.62 ? 0.45 : averageLuminance > 0.35 ? 0.3 : 0.16;
    const Hct seed = hctFromArgb(out.seed);
    out.light = wallpaperRolesFor(seed, {90, 15, 40});
    out.dark = wallpaperRolesFor(seed, {30, 92, 80});
    return out;
}

QImage decodeWallpaperImage(const QByteArray& bytes, int targetWidth)
{
    if (wallpaperIsWebp(bytes)) return wallpaperDecodeWebp(bytes, targetWidth);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size must be set before read() for the reader to scale while decoding. A 4000 x 3000
    // picture at width 112 gets height 84; a 20000 x 100 one would round down to 0 and is kept at
    // 1. The 64-bit product avoids overflow on tall pictures.
    if (targetWidth > 0 && size.isValid() && size.width() > 0)
        reader.setScaledSize(QSize(targetWidth, std::max(1, static_cast<int>(qint64(size.height()) * targetWidth / size.width()))));
    return reader.read();
}

WallpaperDerived deriveWallpaperFromImageBytes(const QByteArray& bytes)
{
    const QImage image = decodeWallpaperImage(bytes, kWallpaperDeriveWidth);
    if (image.isNull()) throw WallpaperPickError(WallpaperPickRefusal::unreadable, "the image does not decode");
    return deriveWallpaperFromPixels(wallpaperOpaquePixels(image));
}
