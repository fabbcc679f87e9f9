/*
 * Connects synchronous painting with the asynchronous cache: image() returns what is in memory, or
 * starts a background load and returns nothing until changed() prompts another paint. loading_
 * blocks duplicates per address and size, while one null result in failed_ stops the address at
 * every size.
 */
#include "app/core/image/painted_image_loads.h"

#include "app/core/image/network_image_cache.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>

PaintedImageLoads::PaintedImageLoads(std::shared_ptr<NetworkImageCache> cache, const char* label, QObject* parent)
    : QObject(parent), cache_(std::move(cache)), label_(label)
{
}

std::optional<QImage> PaintedImageLoads::image(const QString& url, int px)
{
    if (!cache_ || url.isEmpty() || failed_.contains(url)) return std::nullopt;
    if (std::optional<QImage> ready = cache_->peek(url, px)) return ready;
    const QString key = url + QLatin1Char('@') + QString::number(px);
    if (loading_.contains(key)) return std::nullopt;
    loading_.insert(key);
    fireAndForget(label_, [](QPointer<PaintedImageLoads> self, std::shared_ptr<NetworkImageCache> cache, QString url, int px,
                             QString key) -> Task<void> {
        // A named request: a braced temporary inside co_await is destroyed twice by this compiler.
        ImageLoad request{.url = url, .decodePx = px};
        const QImage image = co_await cache->load(std::move(request));
        // The widget side may be gone by now; the lambda captures nothing and reaches the object
        // only through the QPointer.
        if (!self) co_return;
        // Cleared on success too, so a picture later evicted from memory can be loaded again.
        self->loading_.remove(key);
        if (image.isNull()) self->failed_.insert(url);
        emit self->changed();
    }(this, cache_, url, px, key));
    return std::nullopt;
}
