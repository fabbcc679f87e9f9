/*
 * Serves the bubble painter's picture requests from a load tracker it owns, and passes that
 * tracker's change signal on as its own.
 */
#include "app/features/chat/presentation/writing_aids/annex_thumbnails.h"

AnnexThumbnails::AnnexThumbnails(std::shared_ptr<NetworkImageCache> cache, QObject* parent)
    : QObject(parent), loads_(std::move(cache), "transcript.thumbnail")
{
    connect(&loads_, &PaintedImageLoads::changed, this, &AnnexThumbnails::changed);
}

std::optional<QImage> AnnexThumbnails::thumbnail(const QString& url, int px)
{
    return loads_.image(url, px);
}
