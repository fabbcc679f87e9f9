/*
 * Ties the shell's ports to the features behind them, so that the shell can use chats, friend
 * requests, local agents, downloads and QR codes through small values and callbacks. Values built
 * with ref.watch are rebuilt when their source changes, whereas callbacks keep the container's
 * address and read the current state when called. Tasks that end in the user interface carry the
 * context in a QPointer, since the widget can disappear while they wait. The container has to
 * outlive the ports.
 */
#include "app/bindings/shell_bindings.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/shell/deep_link_port.h"
#include "app/core/shell/profile_doors.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "app/features/contacts/presentation/qr_navigate.h"
#include "app/features/chat/logic/asks/pending_asks_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/shell/logic/shell_ports.h"
#include "platform/async/fire_and_forget.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"

namespace {

// Both callbacks read the chat list at the time of the call, so a port handed out early still sees
// rows that arrive later.
ShellChatPort shellChatPortFor(ProviderContainer* scope)
{
    ShellChatPort port;
    port.openDirect = [scope](QString peerId, QString name, bool isAgent) -> Task<QString> {
        const QString chatId = co_await resolveDirectChatId(*scope, peerId);
        // The row is put in place before the id is returned, so a caller that goes on to select
        // the chat can find it in the list. If resolving throws, this step is not reached and the
        // list stays untouched.
        scope->read(chatListProvider.notifier)->ensureChatPresent(chatId, peerId, name, isAgent);
        co_return chatId;
    };
    port.rowType = [scope](const QString& chatId) {
        // Compares row by row; an id that is not in the list gives a null string, not an error.
        for (const Chat& chat : scope->read(chatListProvider).items)
            if (chat.id == chatId) return chat.type;
        return QString();
    };
    return port;
}

// Returns the first direct chat with this peer among the rows already loaded, and nullopt when
// there is none; it creates nothing, unlike openDirect above.
std::optional<ChatSelection> directChatFor(const ChatListState& list, const QString& peerId)
{
    for (const Chat& chat : list.items) {
        // The order matters: the test for a peer has to come before its id is read, as a row can
        // lack one.
        if (chat.type == QStringLiteral("group") || !chat.peer || chat.peer->id != peerId) continue;
        ChatSelection s;
        s.sessionId = chat.id;
        // A chat with an empty title is shown under its peer's nickname.
        s.name = !chat.title.isEmpty() ? chat.title : chat.peer->nickname;
        s.isAgent = chat.peer->isAgent();
        return s;
    }
    return std::nullopt;
}

// A shared agent-image link goes through the same resolver and reaction as a scanned code.
Task<void> openProfileFromLink(ProviderContainer* scope, QPointer<QWidget> context, QString userId)
{
    // A copy, so the function being awaited stays alive until its task ends. When no door is set,
    // the link does nothing.
    const ProfileDoors doors = scope->read(profileDoorsProvider);
    if (doors.openProfile) co_await doors.openProfile(std::move(context), std::move(userId), ProfileOpening::modal);
}

Task<void> resolveShareAndOpen(ProviderContainer* scope, QPointer<QWidget> context, QString shareUrl)
{
    // The shared_ptr keeps the repository alive for the length of the request.
    std::shared_ptr<QrResolveRepository> resolver = scope->read(qrResolveRepositoryProvider);
    auto resolving = resolver->resolve(std::move(shareUrl));
    QrResolveResult result = co_await std::move(resolving);
    // The request may take a while; if the widget is gone by then, the result is dropped because
    // there is nowhere to show it.
    if (!context) co_return;
    co_await navigateQrResultDesktop(std::move(context), *scope, std::move(result));
}

} // namespace

// The badge flag, ask mark and downloads summary follow their sources through watch. The reload
// entries do no work when built: they return a function that starts the load each time it is
// called.
std::vector<ProviderOverride> shellBindings()
{
    return {
        shellChatBadgeFlagProvider.overrideWith([](Ref& ref) { return ref.watch(unreadChatCountProvider) > 0; }),
        shellAskMarkProvider.overrideWith([](Ref& ref) { return ref.watch(pendingAskMarkProvider); }),
        shellChatPortProvider.overrideWith([](Ref& ref) { return shellChatPortFor(&ref.container()); }),
        friendRequestsReloaderProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return Reloader([scope] {
                // The reloader returns nothing, so its caller cannot tell when the load has
                // finished; the new requests show up through their own provider.
                fireAndForget("shell.friend_requests.reload", scope->read(friendRequestsProvider.notifier)->load());
            });
        }),
        localAgentsReloadProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return ShellReload([scope] {
                fireAndForget("shell.local_agents.refresh", scope->read(localAgentHostProbeProvider.notifier)->refresh());
            });
        }),
        downloadsSummaryProvider.overrideWith([](Ref& ref) {
            // Both counts are watched, so a change in either builds a new controller around a new
            // summary. With 2 running and 1 unseen, a finished download that nobody has looked at
            // leads to a summary built from the new pair.
            const DownloadsSummary summary{ref.watch(downloadingCountProvider), ref.watch(downloadsUnseenProvider)};
            return std::make_shared<StateController<DownloadsSummary>>(summary);
        }),
        downloadsReloadProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return ShellReload([scope] { scope->read(downloadsProvider.notifier)->refresh(); });
        }),
        deepLinkPortProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            DeepLinkPort port;
            // The list is read when the link arrives, so chats loaded after the port was made are
            // found too.
            port.directChatWith = [scope](const QString& peerId) { return directChatFor(scope->read(chatListProvider), peerId); };
            // On the desktop a user link shows the profile, which offers the friendship itself.
            port.openProfile = [scope](QPointer<QWidget> context, QString userId) {
                return openProfileFromLink(scope, std::move(context), std::move(userId));
            };
            port.resolveAndOpen = [scope](QPointer<QWidget> context, QString shareUrl) {
                return resolveShareAndOpen(scope, std::move(context), std::move(shareUrl));
            };
            return port;
        }),
        qrImageFetcherProvider.overrideWith([](Ref& ref) {
            // Watched, so the fetcher is rebuilt if the cache is replaced; until then the captured
            // shared_ptr keeps the cache it was built with alive.
            std::shared_ptr<OpenFileCache> files = ref.watch(openFileCacheProvider);
            return QrImageFetcher([files](QString url) { return files->getOrFetch(std::move(url), std::nullopt); });
        }),
        qrImageScannerProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return QrImageScanner([scope](QPointer<QWidget> context, std::optional<QString> localPath, QString remoteUrl) {
                return scanImageAndNavigateDesktop(std::move(context), *scope, std::move(localPath), std::move(remoteUrl));
            });
        }),
    };
}
