#pragma once
// Values computed from the conversation list: the unread badge and counts (hidden, muted and
// blocked-peer conversations never count), the deleted-chats view, and the lookups that turn
// a user or agent id into its direct conversation.
//
//   int badge = unreadBadgeTotal(scope.read(chatListProvider), scope.read(blockedUserIdsProvider));
//   QString chatId = co_await resolveDirectChatId(scope, "agt_42");

#include "app/features/chat/logic/chat_list/chat_list_state.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

bool chatPeerBlocked(const Chat& chat, const QSet<QString>& blockedUserIds);
bool chatCountsTowardBadge(const Chat& chat, const ChatIdSet& hiddenIds, const ChatIdSet& mutedIds,
                           const QSet<QString>& blockedUserIds);
int64_t unreadBadgeTotal(const ChatListState& state, const QSet<QString>& blockedUserIds);
QSet<QString> blockedChatIds(const ChatListState& state, const QSet<QString>& blockedUserIds);

// Unread conversations (not messages) that count toward the badge.
extern const Provider<int> unreadChatCountProvider;
extern const Provider<QList<Chat>> deletedChatsProvider;
extern const Provider<int> deletedChatCountProvider;

// The service calls the lookups use; bound by the application to the agent and profile
// repositories. An unbound agent lookup keeps the id, an unbound search finds nothing, and an
// unbound ensure fails.
struct DirectChatServices {
    // The user id behind an agent id, or none.
    std::function<Task<std::optional<QString>>(QString agentId)> agentUserId;
    std::function<Task<std::optional<QString>>(QString peerUserId)> findDirectConversationId;
    std::function<Task<QString>(QString peerUserId)> ensureDirectConversation;
    std::function<Task<QString>()> ensureSelfConversation;
};
extern const Provider<DirectChatServices> directChatServicesProvider;

struct DirectChat {
    QString peerUserId;
    QString sessionId;
    bool operator==(const DirectChat&) const = default;
};

// Only the final ensure's failure reaches the caller.
Task<DirectChat> resolveDirectChat(ProviderContainer& scope, QString id);
Task<QString> resolveDirectChatId(ProviderContainer& scope, QString id);
// Adds the row when it is missing and refreshes it, so the service's answer makes it "self".
Task<QString> resolveSelfChatId(ProviderContainer& scope);
