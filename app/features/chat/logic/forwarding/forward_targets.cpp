/*
 * Builds the rows a forward picker shows and turns the chosen row ids into targets.
 * forwardPickerCandidates takes a snapshot of chats, friends, blocks and remarks from the
 * providers; resolveForwardEntries later looks the ids up in that same snapshot, chats before
 * contacts. Existing conversations become targets directly, while a placeholder for notes or a
 * friend without a listed chat first needs an awaited call to obtain a conversation id. The small
 * helpers choose names, avatars and recipients, so rows and targets follow the same naming rules.
 */
#include "app/features/chat/logic/forwarding/forward_targets.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"

namespace {

constexpr Logger kForwardTargetsLog{"chat.forward"};

// Any type other than group or self counts as a chat with one peer, so an unfamiliar type is
// handled as direct.
bool forwardIsPeerChat(const Chat& chat)
{
    return chat.type != u"group" && chat.type != u"self";
}

// An empty result is normal here: the name and avatar helpers then fall back to what the chat
// itself carries.
std::optional<SessionPeer> forwardLastKnownPeer(ProviderContainer& scope, const Chat& chat)
{
    if (!forwardIsPeerChat(chat) || !chat.peer || chat.peer->id.isEmpty()) return std::nullopt;
    const auto cache = scope.read(userCacheProvider);
    return cache ? cache->peek(chat.peer->id) : std::nullopt;
}

QString forwardRemarkFor(const QHash<QString, QString>& remarks, const Chat& chat)
{
    if (!forwardIsPeerChat(chat) || !chat.peer || chat.peer->id.isEmpty()) return {};
    return remarks.value(chat.peer->id);
}

} // namespace

// Self chats go first and skip the hidden check, so hiding notes does not remove them here. Other
// chats keep their incoming order; one that is neither a group nor has a peer is dropped, since it
// would have no recipient.
QList<Chat> forwardableChats(const QList<Chat>& conversations, const QSet<QString>& hiddenIds)
{
    QList<Chat> selves;
    QList<Chat> rest;
    for (const Chat& c : conversations) {
        if (c.type == u"self") {
            selves << c;
            continue;
        }
        if (hiddenIds.contains(c.id)) continue;
        if (c.type != u"group" && !c.peer) continue;
        rest << c;
    }
    return selves + rest;
}

// Drops friends who already have a chat in the given list, so nobody is offered twice. The picker
// passes the filtered chats, so a friend whose only chat is hidden still appears here as a
// contact.
QList<Friendship> forwardableContacts(const QList<Friendship>& friends, const QList<Chat>& conversations)
{
    QSet<QString> peers;
    for (const Chat& c : conversations)
        if (forwardIsPeerChat(c) && c.peer) peers.insert(c.peer->id);
    QList<Friendship> out;
    for (const Friendship& f : friends)
        if (!f.id.isEmpty() && !peers.contains(f.id)) out << f;
    return out;
}

// For a peer chat the remark wins, then the cached name, then the general display name rule.
// Groups and notes go straight to that last rule.
QString conversationDisplayName(const Chat& chat, const QString& fallback, const std::optional<SessionPeer>& lastKnown,
                                const QString& remark, const QString& selfTitle)
{
    if (forwardIsPeerChat(chat)) {
        if (!remark.isEmpty()) return remark;
        if (lastKnown && !lastKnown->name.isEmpty()) return lastKnown->name;
    }
    return chatDisplayNameRaw(chat, fallback, remark, selfTitle);
}

// Empty for groups and notes. For a peer chat the cached avatar is preferred over the one stored
// in the chat.
QString conversationAvatarUrl(const Chat& chat, const std::optional<SessionPeer>& lastKnown)
{
    if (!forwardIsPeerChat(chat)) return {};
    if (lastKnown && !lastKnown->avatarUrl.isEmpty()) return lastKnown->avatarUrl;
    if (chat.peer && chat.peer->avatarUrl && !chat.peer->avatarUrl->isEmpty()) return *chat.peer->avatarUrl;
    return {};
}

// The recipient differs by type: the own user id for notes, the chat id again for a group, the
// peer id otherwise. Notes are sent as "direct", so chatType alone cannot tell them from a peer
// chat.
ForwardTarget forwardTargetFor(const Chat& chat, const QString& fallback, const std::optional<SessionPeer>& lastKnown,
                               const QString& ownUserId, const QString& remark, const QString& selfTitle)
{
    const QString name = conversationDisplayName(chat, fallback, lastKnown, remark, selfTitle);
    if (chat.type == u"self") return {chat.id, ownUserId, QStringLiteral("direct"), name};
    if (chat.type == u"group") return {chat.id, chat.id, QStringLiteral("group"), name};
    return {chat.id, chat.peer ? chat.peer->id : QString(), QStringLiteral("direct"), name};
}

std::optional<QString> mentionSessionForTargets(const QList<ForwardTarget>& targets)
{
    // One group gives its id; a group plus a friend, or two groups, gives nothing.
    if (targets.size() == 1 && targets.first().chatType == u"group") return targets.first().conversationId;
    return std::nullopt;
}

ForwardCandidates forwardPickerCandidates(ProviderContainer& scope)
{
    const AppLocalizations& l10n = appL10n();
    ForwardCandidates out;
    const AuthState& auth = scope.read(authProvider);
    out.ownUserId = auth.user ? auth.user->id : QString();
    const ChatListState& list = scope.read(chatListProvider);
    out.chats = forwardableChats(list.items, QSet<QString>(list.hiddenIds.begin(), list.hiddenIds.end()));
    const bool hasSelf = std::any_of(out.chats.begin(), out.chats.end(), [](const Chat& c) { return c.type == u"self"; });
    // Offers notes even before such a conversation exists. Without an own id the row is left out,
    // because a notes target needs that id as its recipient.
    if (!out.ownUserId.isEmpty() && !hasSelf) {
        Chat placeholder;
        placeholder.id = QString::fromLatin1(kSelfNotePlaceholderId);
        placeholder.type = QStringLiteral("self");
        out.chats.prepend(placeholder);
    }
    const AsyncValue<FriendList>& friends = scope.read(friendsProvider);
    // The load is started but not awaited, so friends arriving after this function returns are not
    // in this snapshot.
    if (!friends.hasValue())
        fireAndForget("forward.friends", scope.read(friendsProvider.notifier)->load());
    const QSet<QString> blocked = scope.read(blockedUserIdsProvider);
    QList<Friendship> visible;
    // Contacts and remarks are both taken from this list, so a blocked friend supplies neither.
    if (const FriendList* all = friends.valueOrNull())
        for (const Friendship& f : *all)
            if (!blocked.contains(f.id)) visible << f;
    out.contacts = forwardableContacts(visible, out.chats);
    for (const Friendship& f : visible)
        if (!f.remark.isEmpty()) out.remarks.insert(f.id, f.remark);

    for (const Chat& c : out.chats) {
        const auto peer = forwardLastKnownPeer(scope, c);
        const QString kind = c.type == u"self" ? QStringLiteral("self")
                             : c.type == u"group" ? QStringLiteral("group")
                                                  : QStringLiteral("friend");
        // The row id is the conversation id here, but the friend's id in the contact rows below;
        // resolveForwardEntries relies on this to tell which list to search.
        out.entries.push_back({c.id,
                               conversationDisplayName(c, l10n.chatDefaultSessionName(), peer,
                                                       forwardRemarkFor(out.remarks, c), l10n.chatSelfChatTitle()),
                               conversationAvatarUrl(c, peer), kind});
    }
    for (const Friendship& f : out.contacts) {
        // The remark comes first, then the name, then a fixed word so that the title is never
        // blank.
        const QString title = !f.remark.isEmpty() ? f.remark : !f.name.isEmpty() ? f.name : QStringLiteral("Chat");
        out.entries.push_back({f.id, title, f.avatarUrl, QStringLiteral("friend")});
    }
    return out;
}

// Handles the ids one after another, so targets follow the order of chosenIds. The candidates are
// taken by value and live as long as the coroutine, which keeps the iterators into them valid
// across each co_await; scope is a reference and must outlive the task.
Task<QList<ForwardTarget>> resolveForwardEntries(ProviderContainer& scope, ForwardCandidates candidates,
                                                 QStringList chosenIds, std::function<void()> onEntryFailed)
{
    const AppLocalizations& l10n = appL10n();
    QList<ForwardTarget> targets;
    for (const QString& id : chosenIds) {
        const auto chat = std::find_if(candidates.chats.begin(), candidates.chats.end(),
                                       [&](const Chat& c) { return c.id == id; });
        if (chat != candidates.chats.end() && chat->type != u"self") {
            targets << forwardTargetFor(*chat, l10n.chatDefaultSessionName(), forwardLastKnownPeer(scope, *chat), {},
                                        forwardRemarkFor(candidates.remarks, *chat));
            continue;
        }
        if (chat != candidates.chats.end()) {
            // Skipped without calling onEntryFailed, as is an id found in neither list further
            // down.
            if (candidates.ownUserId.isEmpty()) continue;
            Chat self = *chat;
            // Only the placeholder needs resolving; a real notes chat already carries its id. The
            // id is replaced in a copy, leaving the candidates unchanged.
            if (self.id == QLatin1String(kSelfNotePlaceholderId)) {
                try {
                    auto task = resolveSelfChatId(scope);
                    self.id = co_await std::move(task);
                } catch (const std::exception& e) {
                    kForwardTargetsLog.w("notes conversation not resolved", e);
                    if (onEntryFailed) onEntryFailed();
                    // Moves on to the next id, so with three choices and one failure the other two
                    // can still become targets.
                    continue;
                }
            }
            targets << forwardTargetFor(self, l10n.chatDefaultSessionName(), std::nullopt, candidates.ownUserId, {},
                                        l10n.chatSelfChatTitle());
            continue;
        }
        const auto contact = std::find_if(candidates.contacts.begin(), candidates.contacts.end(),
                                          [&](const Friendship& f) { return f.id == id; });
        if (contact == candidates.contacts.end()) continue;
        try {
            auto task = resolveDirectChat(scope, contact->id);
            const DirectChat direct = co_await std::move(task);
            // An empty id is turned into an exception so that it takes the same path as a failed
            // call: logged, reported and left out, rather than becoming a target without a
            // conversation.
            if (direct.sessionId.isEmpty()) throw std::runtime_error("resolveDirectChat returned an empty session id");
            targets << ForwardTarget{direct.sessionId, direct.peerUserId, QStringLiteral("direct"),
                                     contact->remark.isEmpty() ? contact->name : contact->remark};
        } catch (const std::exception& e) {
            kForwardTargetsLog.w("direct conversation not resolved", e);
            if (onEntryFailed) onEntryFailed();
        }
    }
    co_return targets;
}
