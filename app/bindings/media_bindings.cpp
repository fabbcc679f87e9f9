/*
 * Fills the media hooks and ports that lower layers leave open: the duration probe, the audio
 * cache resolver, the recall listener and the viewer's Forward. The first two are process-wide
 * functions set by assignment, so a later call replaces the earlier hook. The other two are
 * provider overrides that belong to a container.
 */
#include "app/bindings/media_bindings.h"

#include "app/core/files/open_file_cache.h"
#include "app/core/files/viewer_ports.h"
#include "app/core/network/env.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "platform/async/fire_and_forget.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/core/files/recalled_messages_port.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/desktop/recall/viewer_recall_bus.h"

namespace {

class ViewerRecallBusPort : public RecalledMessagesPort {
public:
    std::shared_ptr<void> listen(std::function<void(const QString&)> listener) override
    {
        // The listener's subscription is handed out as an untyped shared pointer, so the caller
        // controls its lifetime without knowing the bus.
        return std::make_shared<Broadcast<QString>::Subscription>(viewerRecallBus().onMessageRemoved().listen(std::move(listener)));
    }
};

Task<QString> fetchCachedAudio(std::weak_ptr<OpenFileCache> files, QString url)
{
    // Locked for the whole fetch, so the cache cannot go away while the download is awaited. If it
    // is already gone, the exception reaches whoever awaits the clip.
    const std::shared_ptr<OpenFileCache> cache = files.lock();
    if (!cache) throw std::runtime_error("the opened-file cache has gone");
    Task<QString> fetching = cache->getOrFetch(std::move(url), std::nullopt);
    co_return co_await std::move(fetching);
}

} // namespace

void installMediaBindings()
{
    MessageNotifier::audioDurationProbe = [](QString url) -> Task<std::optional<int64_t>> {
        const QString resolved = Env::resolveFileUrl(url);
        // A URL that resolves to nothing ends with no duration, before any source is looked up or
        // player code is asked.
        if (resolved.isEmpty()) co_return std::nullopt;
        Task<QString> resolving = audioSourceFor(resolved);
        const QString source = co_await std::move(resolving);
        co_return co_await probeAudioDurationMs(source);
    };
}

void bindAudioCache(ProviderContainer& scope)
{
    // Held weakly because the process-wide hook can outlive the container and must not keep its
    // cache alive.
    std::weak_ptr<OpenFileCache> files = scope.read(openFileCacheProvider);
    audioCacheResolve() = [files](QString url) { return fetchCachedAudio(files, std::move(url)); };
}

ProviderOverride recalledMessagesBinding()
{
    return recalledMessagesPortProvider.overrideWith(
        [](Ref&) -> std::shared_ptr<RecalledMessagesPort> { return std::make_shared<ViewerRecallBusPort>(); });
}

ProviderOverride viewerFileForwardBinding()
{
    return viewerFileForwardProvider.overrideWith([](Ref& ref) -> ViewerFileForward {
        ProviderContainer* scope = &ref.container();
        return [scope](QWidget* root, QString path) {
            fireAndForget("viewer.forwardFile", forwardLocalFile(*scope, forwardHostFor(root, *scope), std::move(path)));
        };
    });
}
