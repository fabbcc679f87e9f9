// Rows moved by messages: page seeding, the per-message update, the recount after a replay or
// a recall, re-localised previews and the rows the conversation engine adds or sets.
#include "app/features/chat/logic/chat_list/chat_list_notifier.h"
#include "app/features/chat/logic/chat_list/chat_list_support.h"

using chat_list_detail::bestEffort;
using chat_list_detail::logFailure;

namespace {

// Keeps the order of the rows and copies the ids, so the list can change while a query that uses
// them is waiting.
std::vector<QString> idsOf(const QList<Chat>& rows)
{
    std::vector<QString> ids;
    ids.reserve(rows.size());
    for (const Chat& chat : rows) ids.push_back(chat.id);
    return ids;
}

} // namespace

// Fills a page of rows with unread count, mention flag, time and preview, and returns them without
// touching the state. Each query has its own try block, so one failure is logged and the others
// still run.
Task<QList<Chat>> ChatListNotifier::seedUnread(QList<Chat> rows)
{
    // Holds the notifier alive across the waits, as in the other coroutines here.
    auto self = shared_from_this();
    if (rows.isEmpty()) co_return rows;
    const std::vector<QString> ids = idsOf(rows);
    const QString me = ownUserId();
    QMap<QString, int64_t> unread;
    QSet<QString> mentioned;
    QMap<QString, int64_t> lastTimes;
    QMap<QString, QString> previews;
    if (auto cursors = deps_.cursors) {
        // Unread counts and mentions depend on who is reading; without an own id they are not
        // queried and the rows get 0 and false. Times and previews below need no user.
        if (!me.isEmpty()) {
            try {
                unread = co_await cursors->unreadCounts(ids, me);
            } catch (...) {
                logFailure("[chats] unread seed failed: ", std::current_exception());
            }
            try {
                mentioned = co_await cursors->mentionedChatIds(ids, me);
            } catch (...) {
                logFailure("[chats] mention seed failed: ", std::current_exception());
            }
        }
        try {
            lastTimes = co_await cursors->latestEmittedAts(ids);
        } catch (...) {
            logFailure("[chats] latest-emitted seed failed: ", std::current_exception());
        }
        try {
            previews = co_await cursors->latestPreviews(ids);
        } catch (...) {
            logFailure("[chats] latest-preview seed failed: ", std::current_exception());
        }
    }
    for (Chat& chat : rows) {
        int64_t last = lastTimes.value(chat.id, 0);
        // Tests for presence rather than for 0, so a stored time of 0 is kept. A chat with no
        // stored time uses the row's own: with lastMessageEmittedAt 0 and updatedAt 500 the result
        // is 500.
        if (!lastTimes.contains(chat.id)) last = chat.lastMessageEmittedAt != 0 ? chat.lastMessageEmittedAt : chat.updatedAt;
        chat = chat.copyWith({.lastMessageEmittedAt = last,
                              .lastMessagePreview = previews.value(chat.id),
                              .mentionedMe = mentioned.contains(chat.id),
                              .unreadCount = unread.value(chat.id, 0)});
    }
    QList<Chat> seeded = rows;
    co_return seeded;
}

// Takes one of two paths. An unlisted chat gets a placeholder row at once and its metadata
// afterwards; a listed one gets its count, time, preview and mention merged and its place in the
// list recomputed.
Task<void> ChatListNotifier::onIncomingMessage(QString chatId, int64_t emittedAtMs, QString preview, QString senderId,
                                               std::vector<MentionFragment> mentions, std::optional<QString> chatType,
                                               bool isReplay)
{
    auto self = shared_from_this();
    if (!live() || chatId.isEmpty()) co_return;
    const QString me = ownUserId();
    const bool fromMe = !me.isEmpty() && senderId == me;
    bool mentionsMe = false;
    if (!fromMe) {
        for (const MentionFragment& m : mentions) {
            // A mention of "all" counts even while the own id is unknown. Messages of one's own
            // are excluded by the check above.
            if (m.userId && ((!me.isEmpty() && *m.userId == me) || *m.userId == u"all")) mentionsMe = true;
        }
    }
    // A replayed message leaves a hidden chat hidden; a new one brings it back.
    if (!isReplay && state().hiddenIds.contains(chatId)) spawn("chats.unhide", sets_->unhideChat(chatId));

    const Chat* listed = state().find(chatId);
    if (!listed) {
        std::optional<ChatPeer> peer;
        if (!senderId.isEmpty() && senderId != me && deps_.peekPeer) {
            if (const std::optional<SessionPeer> cached = deps_.peekPeer(senderId)) {
                // Any type other than "agent" becomes "user", and the sender's id stands in when
                // the cached peer has none.
                peer = ChatPeer{.id = cached->id.isEmpty() ? senderId : cached->id,
                                .nickname = cached->name,
                                .avatarUrl = cached->avatarUrl,
                                .type = cached->type == u"agent" ? QStringLiteral("agent") : QStringLiteral("user")};
            }
        }
        Chat row;
        row.id = chatId;
        row.type = chatType.value_or(QStringLiteral("direct"));
        row.peer = peer;
        row.updatedAt = emittedAtMs;
        row.lastMessageEmittedAt = emittedAtMs;
        // The placeholder stands for this one message, so it starts at 1, or 0 when the user sent
        // it.
        row.unreadCount = fromMe ? 0 : 1;
        row.lastMessagePreview = preview;
        row.mentionedMe = mentionsMe;
        QList<Chat> items = state().items;
        items.prepend(row);
        // Set before the metadata is requested, so the chat is visible during the wait.
        setState(state().copyWith({.items = std::move(items)}));
        cacheUpsert(row, "[chats] cache placeholder upsert failed: ");
        co_await refreshChatMetadata(chatId);
        co_return;
    }

    // Copied out now because the listed pointer refers into the state, which may be replaced
    // during the wait below.
    int64_t unread = listed->unreadCount;
    if (isReplay) {
        // Replay asks for no count per message; the id is noted and onReplayDone counts all
        // touched chats in one batch.
        replayTouched_.insert(chatId);
    } else if (auto cursors = deps_.cursors; cursors && !me.isEmpty()) {
        try {
            // The count is asked for instead of adding 1 to the row. If the query fails, the row's
            // earlier count stays.
            unread = co_await cursors->unreadCountFor(chatId, me);
        } catch (...) {
            logFailure("[chats] unread refresh failed: ", std::current_exception());
        }
        if (!live()) co_return;
    }
    // Looked up again, since the list may have changed while waiting and the row may be gone.
    const Chat* row = state().find(chatId);
    if (!row) co_return;
    if (isReplay) unread = row->unreadCount;
    // Late messages do not move a row back. With the row at 2000, a message at 1500 changes
    // neither time nor preview; one at 2500 with an empty preview advances the time and keeps the
    // old text.
    const bool newer = emittedAtMs > row->lastMessageEmittedAt;
    const int64_t lastTime = newer ? emittedAtMs : row->lastMessageEmittedAt;
    const QString nextPreview = newer && !preview.isEmpty() ? preview : row->lastMessagePreview;
    // Once set, the flag stays through later messages without a mention, until the unread count is
    // 0.
    const bool mention = unread == 0 ? false : (row->mentionedMe || mentionsMe);
    const bool changed = unread != row->unreadCount || lastTime != row->lastMessageEmittedAt ||
                         nextPreview != row->lastMessagePreview || mention != row->mentionedMe;
    const Chat next =
        row->copyWith({.lastMessageEmittedAt = lastTime, .lastMessagePreview = nextPreview, .mentionedMe = mention,
                       .unreadCount = unread});
    QList<Chat> items = state().items;
    items.removeIf([&chatId](const Chat& chat) { return chat.id == chatId; });
    items.push_back(next);
    items = ordered(std::move(items));
    if (changed || !isOrdered(items)) setState(state().copyWith({.items = std::move(items)}));
    // Writes the merged values, not those of the message, so a late message does not put an older
    // time or preview in the cache.
    if (deps_.cache)
        bestEffort(deps_.cache, deps_.cache->applyIncoming(chatId, lastTime, nextPreview, unread),
                   "[chats] cache applyIncoming failed: ");
}

// Finishes what onIncomingMessage put off during a replay: one query for all touched chats, then
// one state update for all changed rows.
Task<void> ChatListNotifier::onReplayDone()
{
    auto self = shared_from_this();
    if (replayTouched_.isEmpty()) co_return;
    // Emptied before the wait, so chats touched while the query runs collect in a fresh set for
    // the next call.
    const QSet<QString> touched = std::exchange(replayTouched_, {});
    const QString me = ownUserId();
    QMap<QString, int64_t> counts;
    if (auto cursors = deps_.cursors; cursors && !me.isEmpty()) {
        const std::vector<QString> ids(touched.begin(), touched.end());
        try {
            counts = co_await cursors->unreadCounts(ids, me);
        } catch (...) {
            logFailure("[chats] replay unread batch failed: ", std::current_exception());
            co_return;
        }
    }
    if (!live()) co_return;
    bool changed = false;
    // Taken after the wait, so the counts go onto the current rows; chats no longer listed are
    // passed over.
    QList<Chat> items = state().items;
    for (Chat& chat : items) {
        if (!touched.contains(chat.id)) continue;
        // A touched chat without an entry gets 0.
        const int64_t count = counts.value(chat.id, 0);
        if (count == chat.unreadCount) continue;
        // The mention flag can be cleared here but not set.
        chat = chat.copyWith({.mentionedMe = count != 0 && chat.mentionedMe, .unreadCount = count});
        changed = true;
        if (deps_.cache)
            bestEffort(deps_.cache, deps_.cache->upsertOne(chat), "[chats] replay unread cache upsert failed: ");
    }
    items = ordered(std::move(items));
    if (changed || !isOrdered(items)) setState(state().copyWith({.items = std::move(items)}));
}

// Rebuilds a row's values from the stored messages after one was withdrawn. Unlike
// onIncomingMessage, it lets the time go back: if the newest at 3000 is gone and 2000 remains, the
// row gets 2000. The queries share one try block, so a failure leaves both row and cache as they
// were.
Task<void> ChatListNotifier::recomputeAfterRecall(QString chatId)
{
    auto self = shared_from_this();
    auto cursors = deps_.cursors;
    if (!cursors || chatId.isEmpty()) co_return;
    const QString me = ownUserId();
    int64_t unread = 0;
    bool mention = false;
    QString preview;
    int64_t lastTime = 0;
    const std::vector<QString> one{chatId};
    try {
        if (!me.isEmpty()) {
            unread = co_await cursors->unreadCountFor(chatId, me);
            // Without unread messages the flag is false anyway, which saves the query.
            if (unread >= 1) {
                const QSet<QString> mentioned = co_await cursors->mentionedChatIds(one, me);
                mention = mentioned.contains(chatId);
            }
        }
        const QMap<QString, QString> previews = co_await cursors->latestPreviews(one);
        // A chat with no entry gets an empty preview here and time 0 below.
        preview = previews.value(chatId);
        const QMap<QString, int64_t> times = co_await cursors->latestEmittedAts(one);
        lastTime = times.value(chatId, 0);
    } catch (...) {
        logFailure("[chats] recall recompute failed for " + chatId.toStdString() + ": ", std::current_exception());
        co_return;
    }
    if (!live()) co_return;
    if (const Chat* row = state().find(chatId)) {
        replaceRow(row->copyWith({.lastMessageEmittedAt = lastTime,
                                  .lastMessagePreview = preview,
                                  .mentionedMe = mention,
                                  .unreadCount = unread}),
                   true);
    }
    // Also runs when the chat is not in the list, so its cached values are updated too.
    if (auto cache = deps_.cache) {
        try {
            co_await cache->applyIncoming(chatId, lastTime, preview, unread);
        } catch (...) {
            logFailure("[chats] cache applyIncoming after recall failed: ", std::current_exception());
        }
    }
}

Task<void> ChatListNotifier::recomputePreviews()
{
    auto self = shared_from_this();
    auto cursors = deps_.cursors;
    if (!cursors || state().items.isEmpty()) co_return;
    QMap<QString, QString> previews;
    const std::vector<QString> ids = idsOf(state().items);
    try {
        previews = co_await cursors->latestPreviews(ids);
    } catch (...) {
        logFailure("[chats] preview re-localize failed: ", std::current_exception());
        co_return;
    }
    if (!live()) co_return;
    // The list is taken anew after the wait. Rows added meanwhile were not in the query, so they
    // have no fresh preview and are skipped below.
    QList<Chat> items = state().items;
    std::vector<Chat> changed;
    for (Chat& chat : items) {
        const QString fresh = previews.value(chat.id);
        // An empty answer keeps the old text instead of blanking the row.
        if (fresh.isEmpty() || fresh == chat.lastMessagePreview) continue;
        chat = chat.copyWith({.lastMessagePreview = fresh});
        changed.push_back(chat);
    }
    // With nothing changed the state is not set and nothing is written.
    if (changed.empty()) co_return;
    setState(state().copyWith({.items = std::move(items)}));
    auto cache = deps_.cache;
    if (!cache) co_return;
    // Walks its own copies, so the state may change between writes. A failed write is logged and
    // the remaining rows are still saved.
    for (const Chat& chat : changed) {
        try {
            co_await cache->upsertOne(chat);
        } catch (...) {
            logFailure("[chats] preview re-localize persist failed: ", std::current_exception());
        }
    }
}

// Sets time and preview as given, even when they are older than the row's, because deleting the
// last message must be able to move the row back. The count and the mention flag stay.
void ChatListNotifier::setLastMessage(const QString& chatId, int64_t emittedAtMs, const QString& preview)
{
    const Chat* row = state().find(chatId);
    if (!row) return;
    const Chat next = row->copyWith({.lastMessageEmittedAt = emittedAtMs, .lastMessagePreview = preview});
    replaceRow(next, true);
    cacheUpsert(next, "[chats] cache upsert after delete failed: ");
}

// May be called repeatedly: a chat already listed gets no second row. The new row goes to the
// state alone, not to the cache.
void ChatListNotifier::ensureChatPresent(const QString& chatId, const std::optional<QString>& peerId,
                                         const QString& name, bool isAgent)
{
    if (chatId.isEmpty()) return;
    // Comes before the lookup, so a chat that is listed but hidden is also brought back.
    if (state().hiddenIds.contains(chatId)) spawn("chats.unhide", sets_->unhideChat(chatId));
    if (state().find(chatId)) return;
    Chat row;
    row.id = chatId;
    // Without a peer id the row has no peer, and findChatIdByPeer cannot match it.
    if (peerId && !peerId->isEmpty())
        row.peer = ChatPeer{.id = *peerId,
                            .nickname = name,
                            .avatarUrl = std::nullopt,
                            .type = isAgent ? QStringLiteral("agent") : QStringLiteral("user")};
    row.lastMessageEmittedAt = Clock::current().nowMs();
    QList<Chat> items = state().items;
    items.prepend(row);
    setState(state().copyWith({.items = std::move(items)}));
}

// Refreshes a listed group; an empty id, an unlisted chat or another type does nothing.
Task<void> ChatListNotifier::reconcileGroupMembership(QString chatId)
{
    auto self = shared_from_this();
    const Chat* row = chatId.isEmpty() ? nullptr : state().find(chatId);
    if (!row || row->type != u"group") co_return;
    co_await refreshChatMetadata(chatId);
}

// Returns the first match in list order. Hidden rows are not filtered out, and the type test keeps
// out other kinds of chat that carry the same peer.
std::optional<QString> ChatListNotifier::findChatIdByPeer(const QString& peerId) const
{
    if (peerId.isEmpty()) return std::nullopt;
    for (const Chat& chat : state().items) {
        if (chat.type == u"direct" && chat.peer && chat.peer->id == peerId) return chat.id;
    }
    return std::nullopt;
}
