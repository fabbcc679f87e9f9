/*
 * Each image step decodes the bytes, changes the picture and encodes it again. The input bytes
 * come back when decoding or encoding fails, or when there is nothing to change, which also spares
 * a needless re-encoding.
 */
#include "app/core/image/avatar_image_steps.h"

#include "app/core/image/image_utils.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {

constexpr int kAvatarUploadMaxSide = 512;
constexpr int kAvatarJpegQuality = 90;

QImage avatarStepDecode(const QByteArray& bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// Returns empty bytes on failure, which callers turn into their input. Quality -1 selects Qt's
// default.
QByteArray avatarStepEncode(const QImage& image, const char* format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality)) return {};
    return out;
}

} // namespace

QByteArray flattenAvatarTransparency(const QByteArray& bytes)
{
    const QImage image = avatarStepDecode(bytes);
    if (image.isNull() || !imageHasTransparency(image)) return bytes;
    QImage flat(image.size(), QImage::Format_RGB888);
    // A new QImage has uninitialised pixels, so it is filled before anything is drawn over it.
    flat.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is encoded.
        QPainter p(&flat);
        p.drawImage(0, 0, image);
    }
    const QByteArray out = avatarStepEncode(flat, "png");
    return out.isEmpty() ? bytes : out;
}

QByteArray downscaleAvatarForUpload(const QByteArray& bytes)
{
    const QImage image = avatarStepDecode(bytes);
    if (image.isNull() || std::max(image.width(), image.height()) <= kAvatarUploadMaxSide) return bytes;
    // The longer side is set to 512 and the other follows: 1000 x 2000 becomes 256 x 512. A square
    // goes by width.
    const QImage small = image.height() > image.width()
                             ? image.scaledToHeight(kAvatarUploadMaxSide, Qt::SmoothTransformation)
                             : image.scaledToWidth(kAvatarUploadMaxSide, Qt::SmoothTransformation);
    // JPEG has no alpha channel, so the picture is converted to an opaque format first.
    const QByteArray out = avatarStepEncode(small.convertToFormat(QImage::Format_RGB32), "jpeg", kAvatarJpegQuality);
    return out.isEmpty() ? bytes : out;
}

QByteArray rotateAvatarQuarterTurn(const QByteArray& bytes)
{
    const QImage image = avatarStepDecode(bytes);
    if (image.isNull()) return bytes;
    const QImage turned = image.transformed(QTransform().rotate(90));
    const QByteArray out = avatarStepEncode(turned.convertToFormat(QImage::Format_RGB32), "jpeg", kAvatarJpegQuality);
    return out.isEmpty() ? bytes : out;
}

int avatarCropperZoomPercent(double zoom)
{
    // Rounds instead of truncating: 0.125 gives 12.5 and so 13.
    return static_cast<int>(std::lround(zoom * 100.0));
}
