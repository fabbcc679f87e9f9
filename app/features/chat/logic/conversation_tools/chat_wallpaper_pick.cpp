#include "app/features/chat/logic/conversation_tools/chat_wallpaper_pick.h"

#include "app/core/theme/hct.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/worker.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <webp/decode.h>

#include <algorithm>
#include <cmath>

QString wallpaperPickRefusalText(WallpaperPickRefusal refusal)
{
    return refusal == WallpaperPickRefusal::tooLarge ? appL10n().convToolsImageTooLarge() : appL10n().convToolsImageUnreadable();
}

namespace {

std::array<QRgb, 3> wallpaperRoles(double hue, double chroma, const std::array<double, 3>& tones)
{
    const double c = std::min(chroma, 32.0);
    return {hctToArgb(hue, c, tones[0]), hctToArgb(hue, c, tones[1]), hctToArgb(hue, c, tones[2])};
}

} // namespace

WallpaperDerived deriveWallpaperFromPixels(const QList<QRgb>& pixels)
{
    WallpaperDerived out;
    if (pixels.isEmpty()) return out;
    // The seed: the hue band holding the most chroma, its colourful pixels averaged.
    constexpr int kBands = 36;
    std::array<double, kBands> weight{};
    std::array<std::array<double, 3>, kBands> sums{};
    std::array<int, kBands> counts{};
    double chromaSum = 0;
    double luminanceSum = 0;
    for (QRgb p : pixels) {
        const Hct h = hctFromArgb(p | 0xFF000000u);
        chromaSum += h.chroma;
        luminanceSum += (0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p)) / 255.0;
        if (h.chroma < 5) continue;
        const int band = std::clamp(static_cast<int>(h.hue / (360.0 / kBands)), 0, kBands - 1);
        weight[band] += h.chroma;
        sums[band][0] += qRed(p);
        sums[band][1] += qGreen(p);
        sums[band][2] += qBlue(p);
        ++counts[band];
    }
    const double n = static_cast<double>(pixels.size());
    const double averageChroma = chromaSum / n;
    const double averageLuminance = luminanceSum / n;
    const auto best = std::max_element(weight.begin(), weight.end());
    const bool anyColour = *best > 0;
    if (anyColour) {
        const int b = static_cast<int>(best - weight.begin());
        out.seed = qRgb(static_cast<int>(sums[b][0] / counts[b]), static_cast<int>(sums[b][1] / counts[b]),
                        static_cast<int>(sums[b][2] / counts[b]));
    }
    out.neutral = !anyColour || averageChroma < 14;
    out.scrim = averageLuminance > 0.62 ? 0.45 : averageLuminance > 0.35 ? 0.3 : 0.16;
    const Hct seed = hctFromArgb(out.seed);
    out.light = wallpaperRoles(seed.hue, seed.chroma, {90, 15, 40});
    out.dark = wallpaperRoles(seed.hue, seed.chroma, {30, 92, 80});
    return out;
}

namespace {

bool wallpaperIsWebp(const QByteArray& bytes) { return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP"; }

// The whole picture decoded, then scaled: libwebp's scaled decode needs the same work.
QImage wallpaperDecodeWebp(const QByteArray& bytes)
{
    int width = 0;
    int height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (!WebPGetInfo(data, static_cast<size_t>(bytes.size()), &width, &height) || width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return {}; // a pixel size the allocator refuses
    if (!WebPDecodeRGBAInto(data, static_cast<size_t>(bytes.size()), image.bits(), static_cast<size_t>(image.sizeInBytes()),
                            static_cast<int>(image.bytesPerLine())))
        return {};
    return image.scaledToWidth(kWallpaperDeriveWidth, Qt::SmoothTransformation);
}

} // namespace

WallpaperDerived deriveWallpaperFromImageBytes(const QByteArray& bytes)
{
    if (wallpaperIsWebp(bytes)) {
        const QImage image = wallpaperDecodeWebp(bytes);
        if (image.isNull()) throw WallpaperPickError(WallpaperPickRefusal::unreadable, "the WebP image does not decode");
        QList<QRgb> pixels;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x) pixels.append(line[x] | 0xFF000000u);
        }
        return deriveWallpaperFromPixels(pixels);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0) reader.setScaledSize(QSize(kWallpaperDeriveWidth, std::max(1, size.height() * kWallpaperDeriveWidth / size.width())));
    QImage image = reader.read();
    if (image.isNull()) throw WallpaperPickError(WallpaperPickRefusal::unreadable, "the image does not decode: " + reader.errorString().toStdString());
    image = image.convertToFormat(QImage::Format_RGB32);
    QList<QRgb> pixels;
    pixels.reserve(image.width() * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) pixels.append(line[x] | 0xFF000000u);
    }
    return deriveWallpaperFromPixels(pixels);
}

Task<WallpaperPick> loadWallpaperPick(QString path)
{
    const QFileInfo info(path);
    if (info.size() > kWallpaperMaxBytes)
        throw WallpaperPickError(WallpaperPickRefusal::tooLarge, "the image exceeds the 100 MB limit");
    auto work = runOnWorker([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw WallpaperPickError(WallpaperPickRefusal::unreadable, "the image cannot be read");
        // A file that grew past the cap since the check is refused too.
        QByteArray bytes = file.read(kWallpaperMaxBytes + 1);
        if (bytes.size() > kWallpaperMaxBytes) throw WallpaperPickError(WallpaperPickRefusal::tooLarge, "the image exceeds the 100 MB limit");
        WallpaperPick pick{.bytes = bytes, .sourceName = QFileInfo(path).fileName(), .derived = deriveWallpaperFromImageBytes(bytes)};
        return pick;
    });
    co_return co_await std::move(work);
}
