/*
 * Encodes pictures into PNG bytes through an in-memory buffer.
 */
#include "tests/support/png_bytes.h"

#include <QBuffer>

namespace testsupport {

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray solidPng(int width, int height, QColor color, QImage::Format format)
{
    QImage image(width, height, format);
    // A new QImage has uninitialised pixels; the fill sets them all.
    image.fill(color);
    return pngBytes(image);
}

} // namespace testsupport
