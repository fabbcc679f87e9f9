#include "runner/image_viewer/viewer_picture.h"

#include <QFile>
#include <QImageReader>

#include <webp/decode.h>

namespace {

QImage viewerDecodeWebp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    int width = 0;
    int height = 0;
    if (bytes.isEmpty() || !WebPGetInfo(data, static_cast<size_t>(bytes.size()), &width, &height) || width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) return {}; // a pixel size the allocator refuses
    // Format_ARGB32 is BGRA in memory on this byte order.
    if (!WebPDecodeBGRAInto(data, static_cast<size_t>(bytes.size()), image.bits(), static_cast<size_t>(image.sizeInBytes()),
                            static_cast<int>(image.bytesPerLine())))
        return {};
    return image;
}

} // namespace

ViewerPicture loadViewerPicture(const QString& path)
{
    ViewerPicture picture;
    if (path.isEmpty()) return picture;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const bool still = reader.format() == "webp"; // a WebP shows its first picture only
    for (;;) {
        QImage image = reader.read();
        if (image.isNull()) break;
        picture.frames.push_back(std::move(image));
        // Delays under 20 ms (0 and 10 among them) play at 100 ms, as browsers do.
        const int delay = reader.nextImageDelay();
        picture.delaysMs.push_back(delay >= kViewerFrameShortestMs ? delay : kViewerFrameFallbackMs);
        if (still || !reader.supportsAnimation() || !reader.canRead()) break;
    }
    if (picture.frames.empty())
        if (QImage webp = viewerDecodeWebp(path); !webp.isNull()) picture.frames.push_back(std::move(webp));
    if (picture.frames.size() <= 1) picture.delaysMs.clear();
    return picture;
}
