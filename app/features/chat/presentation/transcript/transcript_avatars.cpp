#include "app/features/chat/presentation/transcript/transcript_avatars.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/avatar_tone_notifier.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>

TranscriptAvatars::TranscriptAvatars(ProviderContainer& scope, std::shared_ptr<NetworkImageCache> cache, QObject* parent)
    : QObject(parent), scope_(scope), cache_(std::move(cache))
{
    minimalSub_ = scope_.listen(minimalAvatarProvider, [this](const bool&) { emit changed(); });
    toneSub_ = scope_.listen(avatarToneProvider, [this](const AvatarToneMap&) { emit changed(); });
}

AvatarPaintState TranscriptAvatars::avatarState(const UnifiedAvatarOptions& options, int px)
{
    AvatarPaintState state;
    state.minimalPreference = scope_.read(minimalAvatarProvider);
    state.tone = scope_.read(avatarToneProvider).color(options.toneKey.isEmpty() ? options.name : options.toneKey);
    const QString url = Env::resolveFileUrl(options.avatarUrl);
    if (!cache_ || url.isEmpty() || failed_.contains(url)) return state;
    if (std::optional<QImage> ready = cache_->peek(url, px)) {
        state.photo = *ready;
        return state;
    }
    const QString key = url + QLatin1Char('@') + QString::number(px);
    if (loading_.contains(key)) return state;
    loading_.insert(key);
    fireAndForget("transcript.avatar", [](QPointer<TranscriptAvatars> self, std::shared_ptr<NetworkImageCache> cache, QString url, int px,
                                          QString key) -> Task<void> {
        // A named request: a braced temporary inside co_await is destroyed twice by this compiler.
        ImageLoad request{.url = url, .decodePx = px};
        const QImage image = co_await cache->load(std::move(request));
        if (!self) co_return;
        self->loading_.remove(key);
        // A broken picture stays the monogram; it is not asked for again.
        if (image.isNull()) self->failed_.insert(url);
        emit self->changed();
    }(this, cache_, url, px, key));
    return state;
}
