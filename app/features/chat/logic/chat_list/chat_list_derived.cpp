/*
 * Derives badge numbers and sets of ids from the chat list state, and resolves a user or agent id
 * to a conversation. One predicate decides what counts as unread, so the message total and the
 * conversation count follow the same rules. The lookups try the loaded list before the bound
 * services and create a conversation as the last resort. Those services start out unbound, so each
 * one is tested before it is called.
 */
#include "app/features/chat/logic/chat_list/chat_list_derived.h"

#include "app/core/providers/user_block_prefs_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/ports.h"

#include <stdexcept>

// A chat without a peer, such as a placeholder row, is never blocked here. The empty-set test
// comes first because it is the usual cheap way out.
bool chatPeerBlocked(const Chat& chat, const QSet<QString>& blockedUserIds)
{
    return !blockedUserIds.isEmpty() && chat.peer && blockedUserIds.contains(chat.peer->id);
}

bool chatCountsTowardBadge(const Chat& chat, const ChatIdSet& hiddenIds, const ChatIdSet& mutedIds,
                           const QSet<QString>& blockedUserIds)
{
    return chat.unreadCount > 0 && !hiddenIds.contains(chat.id) && !mutedIds.contains(chat.id) &&
           !chatPeerBlocked(chat, blockedUserIds);
}

// Sums messages, not conversations: rows with 5 and 1 unread plus a muted row with 9 give 6.
int64_t unreadBadgeTotal(const ChatListState& state, const QSet<QString>& blockedUserIds)
{
    int64_t total = 0;
    for (const Chat& chat : state.items) {
        if (chatCountsTowardBadge(chat, state.hiddenIds, state.mutedIds, blockedUserIds)) total += chat.unreadCount;
    }
    return total;
}

QSet<QString> blockedChatIds(const ChatListState& state, const QSet<QString>& blockedUserIds)
{
    // With nobody blocked the list is not walked, and the copies returned share this one empty
    // set.
    static const QSet<QString> none;
    if (blockedUserIds.isEmpty()) return none;
    QSet<QString> ids;
    for (const Chat& chat : state.items) {
        if (chatPeerBlocked(chat, blockedUserIds)) ids.insert(chat.id);
    }
    return ids;
}

// Counts rows where unreadBadgeTotal adds up messages: rows with 5 and 1 unread give 2. It
// recomputes when either the list or the blocked users change.
const Provider<int> unreadChatCountProvider{"unreadChatCount", [](Ref& ref) {
                                                const ChatListState state = ref.watch(chatListProvider);
                                                const QSet<QString> blocked = ref.watch(blockedUserIdsProvider);
                                                int count = 0;
                                                for (const Chat& chat : state.items) {
                                                    if (chatCountsTowardBadge(chat, state.hiddenIds, state.mutedIds, blocked))
                                                        ++count;
                                                }
                                                return count;
                                            }};

const Provider<QList<Chat>> deletedChatsProvider{"deletedChats",
                                                 [](Ref& ref) { return ref.watch(chatListProvider).deletedChats(); }};

// Over the list of deleted chats, so that its watchers rebuild only when the number changes.
const Provider<int> deletedChatCountProvider{
    "deletedChatCount", [](Ref& ref) { return static_cast<int>(ref.watch(deletedChatsProvider).size()); }};

const Provider<DirectChatServices> directChatServicesProvider{"directChatServices",
                                                              [](Ref&) { return DirectChatServices{}; }};
const PortDeclaration directChatServicesPort = declarePort(directChatServicesProvider, PORT_MEMBER(DirectChatServices, agentUserId), PORT_MEMBER(DirectChatServices, findDirectConversationId), PORT_MEMBER(DirectChatServices, ensureDirectConversation), PORT_MEMBER(DirectChatServices, ensureSelfConversation));

// Goes from cheap to costly: translate an agent id, look in the list, ask the service, create. For
// "agt_42" whose user id is "u7", every later step looks for "u7", and that is also the peerUserId
// returned. The scope is a reference used after a wait, so it must outlive the task.
Task<DirectChat> resolveDirectChat(ProviderContainer& scope, QString id)
{
    if (id.isEmpty()) co_return DirectChat{};
    const DirectChatServices services = scope.read(directChatServicesProvider);
    QString peer = id;
    // Must come before the list lookup, which compares against the id stored in a row's peer.
    if (id.startsWith(u"agt_") && services.agentUserId) {
        try {
            const std::optional<QString> userId = co_await services.agentUserId(id);
            if (userId && !userId->isEmpty()) peer = *userId;
        } catch (...) {
            // the agent id stays the peer
        }
    }
    if (const std::optional<QString> listed = scope.read(chatListProvider.notifier)->findChatIdByPeer(peer);
        listed && !listed->isEmpty())
        co_return DirectChat{peer, *listed};
    if (services.findDirectConversationId) {
        try {
            const std::optional<QString> found = co_await services.findDirectConversationId(peer);
            if (found && !found->isEmpty()) co_return DirectChat{peer, *found};
        } catch (...) {
            // falls through to creating it
        }
    }
    // Reached when nothing was found or the search failed. From here an exception goes to the
    // caller, since there is no further fallback.
    if (!services.ensureDirectConversation) throw std::runtime_error("no profile service bound");
    const QString created = co_await services.ensureDirectConversation(peer);
    co_return DirectChat{peer, created};
}

Task<QString> resolveDirectChatId(ProviderContainer& scope, QString id)
{
    const DirectChat chat = co_await resolveDirectChat(scope, std::move(id));
    co_return chat.sessionId;
}

Task<QString> resolveSelfChatId(ProviderContainer& scope)
{
    const DirectChatServices services = scope.read(directChatServicesProvider);
    if (!services.ensureSelfConversation) throw std::runtime_error("no profile service bound");
    const QString id = co_await services.ensureSelfConversation();
    auto list = scope.read(chatListProvider.notifier);
    list->ensureChatPresent(id);
    // Started after the row exists and not awaited, so the caller gets the id without waiting for
    // the metadata.
    fireAndForget("chats.self_refresh", list->refreshChatMetadata(id));
    co_return id;
}
