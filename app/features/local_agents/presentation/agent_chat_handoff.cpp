/*
 * Leaves a finished flow for the conversation it produced. The window and its layout are taken
 * from the context before any route is closed, since everything after depends on them. The list
 * reloads come next, and navigation is the last step. The layout decides how the chat appears: a
 * selection put into a provider, or a page pushed on the router.
 */
#include "app/features/local_agents/presentation/agent_chat_handoff.h"

#include "app/core/providers/preferences/recently_paired_agents.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QWidget>

QString agentHandoffChatLocation(const QString& conversationId, const QString& name, const QString& userId)
{
    return chatRoomLocation({.sessionId = conversationId, .name = name, .isAgent = true, .isGroup = false, .peerId = userId});
}

void finishAndOpenChat(QWidget* context, const QString& name, const QString& userId, int popCount,
                       ProviderContainer& scope, const QString& conversationId)
{
    QWidget* window = context ? context->window() : nullptr;
    // Without a window the narrow path is taken and no route is closed.
    const bool wide = window && isWideLayout(window->width());
    const std::shared_ptr<AppRouter> router = scope.read(appRouterProvider);
    if (window) {
        const QList<ModalRoute*> routes = ModalRoute::routesOf(window);
        int closed = 0;
        // Counts back from the end of the list, and routes already closed do not use up popCount.
        // With popCount 2 and routes A, B, C where C is closed, B and A are closed.
        for (auto i = routes.size() - 1; i >= 0 && closed < popCount; --i) {
            if (routes[i]->isClosed()) continue;
            routes[i]->close();
            ++closed;
        }
    }
    if (const RootChatListActions actions = scope.read(rootChatListActionsProvider); actions.load) actions.load();
    fireAndForget("localAgents.handoff.friends", scope.read(friendsProvider.notifier)->load());
    if (!userId.isEmpty()) scope.read(recentlyPairedAgentsProvider.notifier)->mark(userId);
    if (!router) return;
    if (wide) {
        switchPrimaryTab(*router, 0);
        if (conversationId.isEmpty()) return;
        ChatSelection selection;
        selection.sessionId = conversationId;
        selection.name = name;
        selection.isAgent = true;
        if (!userId.isEmpty()) selection.peerId = userId;
        scope.read(selectedChatProvider.notifier)->setState(selection);
        return;
    }
    // The chat list goes in first so that the conversation is pushed over it; without a
    // conversation id the list is the end state.
    router->go(QStringLiteral("/chat"));
    if (!conversationId.isEmpty()) router->push(agentHandoffChatLocation(conversationId, name, userId));
}
