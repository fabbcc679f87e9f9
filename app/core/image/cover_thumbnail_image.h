#pragma once
// Pictures in "cover" tiles decoded at the tile's physical size instead of full resolution,
// under a cache key of their own per target size.

#include <QByteArray>
#include <QHashFunctions>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

struct CoverThumbnailKey {
    QString innerKey;
    int targetShortSide = 0;
    double maxAspect = 16.0;

    bool operator==(const CoverThumbnailKey& o) const
    {
        return innerKey == o.innerKey && targetShortSide == o.targetShortSide;
    }
};
size_t qHash(const CoverThumbnailKey& key, size_t seed = 0);

class CoverThumbnailImage {
public:
    static constexpr double kMaxAspect = 16.0;

    // Null when the tile's physical short side rounds below 1: use the source as it is.
    // A ratio that is not above 0 (or not a number) counts as 1.
    static std::optional<CoverThumbnailImage> of(QString innerKey, double devicePixelRatio, double logicalShortSide);

    CoverThumbnailKey obtainKey() const { return {inner_, targetShortSide_, kMaxAspect}; }
    int targetShortSide() const { return targetShortSide_; }
    // Short side to the target, long side at most 16 x target, never enlarged.
    QSize targetSizeFor(QSize intrinsic) const;
    // Decodes the bytes (or the file) at targetSizeFor, upright by its EXIF orientation; a null
    // image when they do not decode.
    QImage loadImage(const QByteArray& encoded) const;
    QImage loadFile(const QString& path) const;

private:
    CoverThumbnailImage(QString inner, int target) : inner_(std::move(inner)), targetShortSide_(target) {}

    QString inner_;
    int targetShortSide_;
};
