/*
 * Computes a reduced decode size for a picture and has the image reader scale to it while
 * decoding. of() fixes the target short side in physical pixels, and both loaders share one read
 * helper that applies targetSizeFor().
 */
#include "app/core/image/cover_thumbnail_image.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

size_t qHash(const CoverThumbnailKey& key, size_t seed)
{
    return qHashMulti(seed, key.innerKey, key.targetShortSide, key.maxAspect);
}

std::optional<CoverThumbnailImage> CoverThumbnailImage::of(QString innerKey, double devicePixelRatio,
                                                           double logicalShortSide)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0; // NaN fails the test too
    const double target = std::round(logicalShortSide * ratio);
    // Written as a negation so that a NaN target is rejected too. A short side of 120 at ratio 1.5
    // gives 180.
    if (!(target >= 1)) return std::nullopt;
    // The cap keeps the conversion within the range of int.
    return CoverThumbnailImage(std::move(innerKey), static_cast<int>(std::min(target, 1e9)));
}

QSize CoverThumbnailImage::targetSizeFor(QSize intrinsic) const
{
    const int w = intrinsic.width(), h = intrinsic.height();
    if (w <= 0 || h <= 0) return intrinsic;
    const int shortSide = std::min(w, h), longSide = std::max(w, h);
    if (targetShortSide_ >= shortSide) return intrinsic;
    double scale = static_cast<double>(targetShortSide_) / shortSide;
    // Long strips are limited by their long side: 20000 x 100 with target 50 would be 10000 wide,
    // so the scale drops to 800 / 20000 and the result is 800 x 4.
    if (longSide * scale > targetShortSide_ * kMaxAspect) scale = targetShortSide_ * kMaxAspect / longSide;
    // At least 1, since a very thin side can round to 0.
    auto side = [scale](int v) { return std::max(1, static_cast<int>(std::round(v * scale))); };
    return {side(w), side(h)};
}

namespace {

QImage coverThumbnailRead(QImageReader& reader, const CoverThumbnailImage& thumbnail)
{
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Must be set before read(). When the format cannot tell its size in advance, the picture is
    // decoded at full size.
    if (size.isValid()) reader.setScaledSize(thumbnail.targetSizeFor(size));
    return reader.read();
}

} // namespace

QImage CoverThumbnailImage::loadImage(const QByteArray& encoded) const
{
    QBuffer buffer;
    buffer.setData(encoded);
    // The reader opens the buffer itself, and the buffer is declared first so that it outlives the
    // reader.
    QImageReader reader(&buffer);
    return coverThumbnailRead(reader, *this);
}

QImage CoverThumbnailImage::loadFile(const QString& path) const
{
    QImageReader reader(path);
    return coverThumbnailRead(reader, *this);
}
