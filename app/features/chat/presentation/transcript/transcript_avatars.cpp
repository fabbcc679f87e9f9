/*
 * Puts together what the avatar painter needs from two preferences and a loaded picture, and emits
 * changed() when any of the three moves on, so that the view paints again and asks anew.
 */
#include "app/features/chat/presentation/transcript/transcript_avatars.h"

#include "app/core/network/env.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/avatar_tone_notifier.h"

TranscriptAvatars::TranscriptAvatars(ProviderContainer& scope, std::shared_ptr<NetworkImageCache> cache, QObject* parent)
    : QObject(parent), scope_(scope), loads_(std::move(cache), "transcript.avatar")
{
    connect(&loads_, &PaintedImageLoads::changed, this, &TranscriptAvatars::changed);
    minimalSub_ = scope_.listen(minimalAvatarProvider, [this](const bool&) { emit changed(); });
    toneSub_ = scope_.listen(avatarToneProvider, [this](const AvatarToneMap&) { emit changed(); });
}

AvatarPaintState TranscriptAvatars::avatarState(const UnifiedAvatarOptions& options, int px)
{
    AvatarPaintState state;
    state.minimalPreference = scope_.read(minimalAvatarProvider);
    state.tone = scope_.read(avatarToneProvider).color(options.toneKey.isEmpty() ? options.name : options.toneKey);
    // Until the picture is loaded, photo stays unset and the painter works from the rest of the
    // state.
    if (std::optional<QImage> ready = loads_.image(Env::resolveFileUrl(options.avatarUrl), px)) state.photo = *ready;
    return state;
}
