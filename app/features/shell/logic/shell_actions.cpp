/*
 * Maps tab paths, route locations and chat requests to calls on providers. Two separate tables do
 * the reloading: refreshTab compares the path for equality, while refreshCurrentRoute goes by
 * prefix and logs its choice. Ctrl+R runs through desktopRefreshCurrent into runDesktopRefresh,
 * which asks the refresh registry first and uses the prefix table when no page took the refresh.
 * Opening a chat ends in either the selected-chat state or a pushed route, depending on the window
 * width.
 */
#include "app/features/shell/logic/shell_actions.h"

#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/refresh_flash_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/router/desktop_refresh.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/shell/logic/shell_ports.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

namespace {

void reloadChatList(ProviderContainer& scope)
{
    // The load callback may be unset, and calling an empty std::function would throw, so it is
    // tested first.
    if (const RootChatListActions list = scope.read(rootChatListActionsProvider); list.load) list.load();
}

void reloadFriends(ProviderContainer& scope)
{
    fireAndForget("shell.friends.load", scope.read(friendsProvider.notifier)->load());
}

void reloadFriendRequests(ProviderContainer& scope)
{
    fireAndForget("shell.friend_requests.load", scope.read(friendRequestsProvider.notifier)->load());
}

void runReload(ProviderContainer& scope, const Provider<Reloader>& reloader)
{
    if (Reloader run = scope.read(reloader)) run();
}

// Cuts at the first question mark: "/contacts?id=7" becomes "/contacts", and a location without
// one comes back whole.
QString pathWithoutQuery(const QString& location)
{
    const qsizetype q = location.indexOf(QLatin1Char('?'));
    return q < 0 ? location : location.left(q);
}

} // namespace

void refreshTab(ProviderContainer& scope, const QString& path)
{
    // Equality means "/chat/42" matches no branch and reloads nothing. The downloads and
    // local-agents callbacks run without an emptiness test because their default providers hold a
    // callable that does nothing; a binding must supply a callable too.
    if (path == QStringLiteral("/chat")) reloadChatList(scope);
    else if (path == QStringLiteral("/contacts")) reloadFriends(scope);
    else if (path == QStringLiteral("/moments")) runReload(scope, momentsFeedReloaderProvider);
    else if (path == QStringLiteral("/downloads")) scope.read(downloadsReloadProvider)();
    else if (path == QStringLiteral("/local-agents")) scope.read(localAgentsReloadProvider)();
    else if (path == QStringLiteral("/zandel")) scope.read(zandelEntriesControllerProvider.notifier)->reloadForUser();
}

void refreshCurrentRoute(ProviderContainer& scope, const QString& location)
{
    // Has to stand before the "/chat" branch: "/chat/42" starts with both prefixes, and in the
    // other order an open room would reload the conversation list.
    if (location.startsWith(QStringLiteral("/chat/"))) {
        debugPrint(std::string("[refresh] /chat/<room> → silent no-op (WS-driven)"));
    } else if (location.startsWith(QStringLiteral("/chat"))) {
        debugPrint(std::string("[refresh] /chat → chatListProvider.load()"));
        reloadChatList(scope);
    } else if (location.startsWith(QStringLiteral("/contacts"))) {
        debugPrint(std::string("[refresh] /contacts → friends + friendRequests (parallel)"));
        reloadFriends(scope);
        reloadFriendRequests(scope);
    } else if (location.startsWith(QStringLiteral("/moments"))) {
        debugPrint(std::string("[refresh] /moments → momentFeedProvider.load()"));
        runReload(scope, momentsFeedReloaderProvider);
    } else if (location.startsWith(QStringLiteral("/agents"))) {
        debugPrint(std::string("[refresh] /agents → myAgentsProvider.load()"));
        fireAndForget("shell.agents.load", scope.read(myAgentsProvider.notifier)->load());
    } else {
        debugPrint(std::string("[refresh] unmatched location → silent no-op"));
    }
}

// The path is taken by value so that the coroutine frame owns it across the suspension; a
// reference to the caller's temporary would dangle. The container is held by address and must
// outlive the task.
Task<void> runDesktopRefresh(ProviderContainer& scope, QString path)
{
    ProviderContainer* s = &scope;
    // The local shared_ptr keeps the registry alive while its dispatch is awaited.
    std::shared_ptr<RefreshRegistry> registry = s->read(refreshRegistryProvider);
    const bool handled = co_await registry->dispatch(path); // named: see platform/async/task.h
    if (handled) co_return;
    refreshCurrentRoute(*s, path);
    // Reached after the fallback whichever branch ran, so a room, where the fallback does nothing,
    // still gets its flash.
    s->read(refreshFlashProvider.notifier)->increment();
}

void desktopRefreshCurrent(ProviderContainer& scope, AppRouter& router)
{
    fireAndForget("shell.refresh", runDesktopRefresh(scope, pathWithoutQuery(router.current().state.location)));
}

void openChatSession(ProviderContainer& scope, AppRouter& router, double windowWidth, const OpenChatRequest& request)
{
    std::optional<QString> peerId = request.peerId;
    // A missing and an empty peer id are treated alike. The signed-in user's id is filled in just
    // for a row of type "self"; for other rows the request's value passes on unchanged.
    if (!peerId || peerId->isEmpty()) {
        const ShellChatPort port = scope.read(shellChatPortProvider);
        if (port.rowType && port.rowType(request.sessionId) == QStringLiteral("self")) {
            const QString own = scope.read(authUserIdProvider);
            peerId = own.isEmpty() ? std::nullopt : std::optional<QString>(own);
        }
    }
    const ChatSelection selection{.sessionId = request.sessionId,
                                  .name = request.name,
                                  .isAgent = request.isAgent,
                                  .isGroup = request.isGroup,
                                  .peerId = peerId,
                                  .messageId = request.initialMessageId};
    if (isWideLayout(windowWidth)) {
        scope.read(selectedChatProvider.notifier)->setState(selection);
        return;
    }
    router.push(chatRoomLocation(selection));
}
