#pragma once
// Turns a "notify.signal" type into reloads and invalidations of what it names.
//
//   co_await router.dispatch(entityId, "conversation.member_removed");

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>

class NotifySignalRouter {
public:
    struct Actions {
        std::function<void()> reloadFriends;
        std::function<void()> reloadFriendRequests;
        std::function<void(const QString& chatId)> invalidateConversation;
        std::function<void()> reloadConversationList;
        std::function<void(const QString& chatId)> markChatDeleted;
        std::function<void(const QString& userId)> invalidateUser;
        std::function<void()> reloadMoments;
        std::function<Task<void>(QString chatId)> reconcileGroupMembership;
    };

    explicit NotifySignalRouter(Actions actions) : actions_(std::move(actions)) {}

    // Unknown types do nothing.
    Task<void> dispatch(QString entityId, QString type);

private:
    Actions actions_;
};

// Actions over the hub's ports, each read again at the moment it runs.
extern const Provider<std::shared_ptr<NotifySignalRouter>> notifySignalRouterProvider;
