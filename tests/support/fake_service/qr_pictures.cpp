/*
 * Draws a text as a QR code into an image and encodes images to bytes. Drawing yields a null image
 * when the code can't be made or doesn't fit; encoding sends WEBP to libwebp and other formats to
 * Qt's own writers.
 */
#include "tests/support/fake_service/qr_pictures.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>

#include <qrencode.h>
#include <webp/encode.h>

#include <memory>

namespace testsupport {

QImage qrPicture(const QByteArray& text, QSize canvas, int modulePx, double flipNoise)
{
    if (text.isEmpty()) return {};
    // Version 0 lets the library choose the smallest symbol that fits. It reads the text up to the
    // first NUL byte.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) return {};
    const int side = code->width * modulePx;
    if (side > canvas.width() || side > canvas.height()) return {};
    QImage image(canvas, QImage::Format_RGB32);
    image.fill(Qt::white);
    // With 25 modules of 12 pixels the side is 300, so a 1200 by 900 canvas puts the code at 450,
    // 300.
    const int x0 = (canvas.width() - side) / 2;
    const int y0 = (canvas.height() - side) / 2;
    {
        // The painter's scope ends before the noise writes to the pixels directly.
        QPainter p(&image);
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if (code->data[y * code->width + x] & 1) p.fillRect(x0 + x * modulePx, y0 + y * modulePx, modulePx, modulePx, Qt::black);
    }
    if (flipNoise > 0) {
        QRandomGenerator random(7);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (random.bounded(1.0) < flipNoise) line[x] = line[x] == qRgb(0, 0, 0) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        }
    }
    return image;
}

QByteArray encodeQrPicture(const QImage& image, const char* format)
{
    if (QByteArray(format) == "WEBP") {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // Stays null if encoding fails; the size is then 0 and the result empty.
        uint8_t* out = nullptr;
        const size_t size = WebPEncodeLosslessRGB(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), &out);
        QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
        WebPFree(out);
        return bytes;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

} // namespace testsupport
