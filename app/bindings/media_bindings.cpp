#include "app/bindings/media_bindings.h"

#include "app/core/network/env.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/logic/messages/message_notifier.h"

void installMediaBindings()
{
    MessageNotifier::audioDurationProbe = [](QString url) -> Task<std::optional<int64_t>> {
        const QString resolved = Env::resolveFileUrl(url);
        if (resolved.isEmpty()) co_return std::nullopt;
        co_return co_await probeAudioDurationMs(resolved);
    };
}
