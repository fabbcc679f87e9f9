/*
 * Matches a signal's type against fixed strings and runs the actions chosen for it, in order, with
 * the entity id passed to those that need one. The actions are plain callables, so the routing
 * itself knows nothing of the ports; the provider at the end ties each action to a port looked up
 * in the container. Only the group membership reconciliation is awaited; the other actions are
 * ordinary calls that return before the next one starts.
 */
#include "app/core/network/hub/notify_signal_router.h"

#include "app/core/network/hub/chat_list_port.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/reloader_ports.h"

namespace {
void run(const std::function<void()>& fn)
{
    // Calling an empty std::function throws, so an action left unset is skipped and the rest of
    // the branch still runs.
    if (fn) fn();
}
void run(const std::function<void(const QString&)>& fn, const QString& id)
{
    if (fn) fn(id);
}
} // namespace

Task<void> NotifySignalRouter::dispatch(QString entityId, QString type)
{
    const auto& a = actions_;
    if (type == QLatin1String("friend.added")) {
        run(a.reloadFriends);
    } else if (type == QLatin1String("friend.profile_updated")) {
        run(a.reloadFriends);
        run(a.invalidateUser, entityId);
    } else if (type == QLatin1String("user.profile_updated")) {
        // Unlike the friend variant above, this leaves the friend list as it is and drops only the
        // user's cached data.
        run(a.invalidateUser, entityId);
    } else if (type == QLatin1String("friend.removed")) {
        run(a.reloadFriends);
        run(a.reloadConversationList);
    } else if (type == QLatin1String("friend.request")) {
        run(a.reloadFriendRequests);
    } else if (type == QLatin1String("conversation.member_left") || type == QLatin1String("conversation.owner_transferred") ||
               type == QLatin1String("conversation.member_added")) {
        run(a.invalidateConversation, entityId);
    } else if (type == QLatin1String("conversation.member_removed")) {
        // Runs before the await below, so the conversation is already invalidated while the
        // reconciliation is still under way.
        run(a.invalidateConversation, entityId);
        if (a.reconcileGroupMembership) co_await a.reconcileGroupMembership(entityId);
    } else if (type == QLatin1String("conversation.dissolved")) {
        // The chat is marked before the list reload is started, so the mark does not depend on
        // that reload.
        run(a.markChatDeleted, entityId);
        run(a.reloadConversationList);
    } else if (type == QLatin1String("moment.comment.created") || type == QLatin1String("moment.comment.replied")) {
        run(a.reloadMoments);
    }
}

const Provider<std::shared_ptr<NotifySignalRouter>> notifySignalRouterProvider{
    "notifySignalRouter", [](Ref& ref) {
        // The container outlives every provider it builds; ports are read at each action.
        ProviderContainer* scope = &ref.container();
        NotifySignalRouter::Actions actions;
        actions.reloadFriends = [scope] { scope->read(friendsReloaderProvider)(); };
        actions.reloadFriendRequests = [scope] { scope->read(friendRequestsReloaderProvider)(); };
        actions.invalidateConversation = [scope](const QString& id) { scope->read(conversationInvalidatorProvider)(id); };
        actions.reloadConversationList = [scope] {
            if (auto list = scope->read(chatListPortProvider)) list->load();
        };
        actions.markChatDeleted = [scope](const QString& id) {
            if (auto list = scope->read(chatListPortProvider)) list->markChatDeleted(id);
        };
        actions.invalidateUser = [scope](const QString& id) {
            // A signal with an empty entity id names no user, so the port is not even read.
            if (id.isEmpty()) return;
            // This port holds an empty function until the application binds it; the test turns the
            // call into a no-op then.
            if (auto invalidate = scope->read(userInvalidatorProvider)) invalidate(id);
        };
        actions.reloadMoments = [scope] { scope->read(momentsFeedReloaderProvider)(); };
        // The id is taken by value: the coroutine's own copy stays valid across suspension,
        // whatever becomes of the caller's string.
        actions.reconcileGroupMembership = [scope](QString id) -> Task<void> {
            auto list = scope->read(chatListPortProvider);
            if (list) co_await list->reconcileGroupMembership(std::move(id));
        };
        return std::make_shared<NotifySignalRouter>(std::move(actions));
    }};
