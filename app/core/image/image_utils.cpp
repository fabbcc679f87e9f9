/*
 * Reduces decoded pictures to simple answers and decodes WebP straight into a QImage. Both avatar
 * samplers end in dominantTone: encoded bytes become a small image, the image becomes 32 x 32 RGBA
 * bytes, and these are boiled down to one colour or none. No state is kept between calls, and
 * failure shows as a null image or an empty optional.
 */
#include "app/core/image/image_utils.h"

#include <QBuffer>
#include <QImageReader>

#include <webp/decode.h>

#include <cmath>
#include <numbers>

bool imageHasTransparency(const QImage& image)
{
    if (image.isNull() || !image.hasAlphaChannel()) return false;
    // One known 32-bit layout lets each scan line be read as QRgb, whatever format the picture
    // came in.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) < 255) return true;
    }
    return false;
}

std::optional<QColor> dominantTone(const QByteArray& rgba)
{
    const auto* p = reinterpret_cast<const unsigned char*>(rgba.constData());
    // Whole pixels only: up to three trailing bytes are ignored, so the loop stays inside the
    // buffer.
    const qsizetype pixels = rgba.size() / 4;
    double W = 0, S = 0, C = 0, Z = 0;
    qsizetype opaque = 0, used = 0;
    for (qsizetype i = 0; i < pixels; ++i) {
        const double r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2];
        if (p[4 * i + 3] < 128) continue;
        ++opaque;
        const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const double v = mx / 255.0;
        const double s = mx == 0 ? 0 : (mx - mn) / mx;
        // Greyish, very dark and very bright pixels do not vote on the hue but stay counted in
        // opaque, so they lower the share tested below. Passing also guarantees mx > mn, so d is
        // never zero.
        if (s < 0.15 || v < 0.15 || v > 0.97) continue;
        const double d = mx - mn;
        double h;
        // The double fmod lifts a negative sector into 0 to 6: for (200, 0, 50) it is -0.25, then
        // 5.75, giving 345 degrees.
        if (mx == r) h = 60 * std::fmod(std::fmod((g - b) / d, 6) + 6, 6);
        else if (mx == g) h = 60 * ((b - r) / d + 2);
        else h = 60 * ((r - g) / d + 4);
        const double w = s * v;
        const double rad = h * std::numbers::pi / 180;
        // Hues are summed as weighted vectors because angles wrap: 350 and 10 degrees average to
        // 0, not 180.
        W += w;
        S += s * w;
        C += std::cos(rad) * w;
        Z += std::sin(rad) * w;
        ++used;
    }
    // At least 8% of the opaque pixels must be coloured: 82 of 1024 pass, 81 do not. Testing W
    // first also protects the divisions by it.
    if (opaque == 0 || !(W > 0) || static_cast<double>(used) / static_cast<double>(opaque) < 0.08) return std::nullopt;
    // The vector length over the weight is 1 when all hues agree and 0 when opposite hues cancel
    // out.
    if (std::sqrt(Z * Z + C * C) / W < 0.35) return std::nullopt;
    double hue = std::atan2(Z, C) * 180 / std::numbers::pi;
    if (hue < 0) hue += 360;
    const double saturation = std::clamp(S / W, 0.0, 1.0);
    return QColor::fromHsvF(static_cast<float>(hue / 360.0 >= 1 ? 0 : hue / 360.0), static_cast<float>(saturation), 0.6f,
                            1.0f)
        .toRgb();
}

std::optional<QColor> sampleAvatarTone(const QImage& image)
{
    if (image.isNull()) return std::nullopt;
    // At 32 pixels of 4 bytes a row is 128 bytes without padding, so the buffer can be passed on
    // as one packed run.
    const QImage small = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes(reinterpret_cast<const char*>(small.constBits()), small.sizeInBytes());
    if (bytes.isEmpty()) return std::nullopt;
    return dominantTone(bytes);
}

std::optional<QColor> sampleAvatarTone(const QByteArray& encoded)
{
    QBuffer buffer;
    buffer.setData(encoded);
    QImageReader reader(&buffer);
    reader.setScaledSize(QSize(32, 32));
    const QImage image = reader.read();
    return sampleAvatarTone(image);
}

QImage decodeWebpImage(const QByteArray& bytes)
{
    int width = 0;
    int height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    if (!WebPGetInfo(data, static_cast<size_t>(bytes.size()), &width, &height) || width <= 0 || height <= 0) return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return {}; // a pixel size the allocator refuses
    // The decoder writes directly into the image's own buffer, using its row stride; RGBA8888 has
    // the byte order it produces.
    if (!WebPDecodeRGBAInto(data, static_cast<size_t>(bytes.size()), image.bits(), static_cast<size_t>(image.sizeInBytes()),
                            static_cast<int>(image.bytesPerLine())))
        return {};
    return image;
}
