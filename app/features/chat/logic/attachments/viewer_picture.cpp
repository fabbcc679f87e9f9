/*
 * Decodes a picture file into frames with their delays for the viewer. The image reader goes
 * first, and the separate WebP decoder is tried only when it yields no frame.
 */
#include "app/features/chat/logic/attachments/viewer_picture.h"

#include "app/core/image/image_utils.h"

#include <QFile>
#include <QImageReader>

namespace {

QImage viewerDecodeWebp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return decodeWebpImage(file.readAll());
}

} // namespace

ViewerPicture loadViewerPicture(const QString& path)
{
    ViewerPicture picture;
    if (path.isEmpty()) return picture;
    QImageReader reader(path);
    // Applies the orientation stored in the file, so rotated photos come out upright.
    reader.setAutoTransform(true);
    const bool still = reader.format() == "webp"; // a WebP shows its first picture only
    for (;;) {
        QImage image = reader.read();
        if (image.isNull()) break;
        picture.frames.push_back(std::move(image));
        // Delays under 20 ms (0 and 10 among them) play at 100 ms, as browsers do.
        const int delay = reader.nextImageDelay();
        picture.delaysMs.push_back(delay >= kViewerFrameShortestMs ? delay : kViewerFrameFallbackMs);
        // Formats without animation stop after one read; animated ones go on until nothing more
        // can be read.
        if (still || !reader.supportsAnimation() || !reader.canRead()) break;
    }
    if (picture.frames.empty())
        if (QImage webp = viewerDecodeWebp(path); !webp.isNull()) picture.frames.push_back(std::move(webp));
    // A single frame has nothing to wait for, so delays are present only with two or more frames.
    if (picture.frames.size() <= 1) picture.delaysMs.clear();
    return picture;
}
