// Lifecycle of a conversation's notifier: construction, seeding from the database, merging,
// paging older history and disposal.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/pending_send_store.h"
#include "app/core/db/caches/reaction_repository.h"
#include "app/core/network/hub/live_chat_sink_registry.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {

using messagenotifier::logger;

} // namespace


MessageNotifier::MessageNotifier(Ref& ref, const QString& chatId)
    : StateNotifier(MessageState{}), ref_(ref), chatId_(chatId)
{
    liveSinks_ = ref_.read(liveChatSinkRegistryProvider);
    if (liveSinks_) {
        std::weak_ptr<bool> alive = alive_;
        liveSinks_->registerSink(chatId_, this, [this, alive](const QSet<QString>& ids) {
            if (alive.lock() && *alive_) dropMessagesLocally(ids);
        });
    }
    // Runs up to its first suspension before the constructor returns; the rest of the seed follows
    // later.
    fireAndForget("seed", seedFromRepo());
}

// Coroutines hold their own reference to this flag, so they can still read it after the notifier
// is gone.
MessageNotifier::~MessageNotifier() { *alive_ = false; }

// The inner lambda captures nothing: tag and task are parameters and so live in the coroutine
// frame, whereas captures would die with the temporary lambda at the end of the statement. Nobody
// awaits the result, so a failure ends in the log.
void MessageNotifier::fireAndForget(const char* tag, Task<void> task)
{
    // Tasks run eagerly; dropping the handle lets the frame free itself when it ends.
    [](std::string tag, Task<void> task) -> Task<void> {
        try {
            co_await task;
        } catch (...) {
            logger.e("fire-and-forget [" + tag + "] failed", errorText(std::current_exception()));
        }
    }(tag, std::move(task));
}

QString MessageNotifier::ownUserId() const
{
    if (!live()) return {};
    return ref_.read(authUserIdProvider);
}

int MessageNotifier::indexOfClientId(const QString& clientMsgId) const
{
    const QList<Message>& items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).clientMsgId == clientMsgId) return static_cast<int>(i);
    }
    return -1;
}

int MessageNotifier::indexOfId(const QString& messageId) const
{
    const QList<Message>& items = state().items;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).id == messageId) return static_cast<int>(i);
    }
    return -1;
}

void MessageNotifier::dropInflight(const QString& traceId)
{
    if (ws_) ws_->dropInflight(traceId);
}

// Waits until the provider has left its loading state. The result is null when the notifier is
// disposed or no database is open; an error from opening is rethrown, so callers must catch it or
// pass it on.
Task<std::shared_ptr<AppDatabase>> MessageNotifier::awaitDatabase()
{
    auto alive = alive_;
    if (!live()) co_return {};
    ProviderContainer& scope = ref_.container();
    if (scope.read(appDatabaseProvider).isLoading()) {
        Completer<void> ready;
        // Kept in the member as well, so dispose can wake this coroutine when the provider never
        // settles. The listener and dispose may both complete it.
        databaseWaiters_.push_back(ready);
        ref_.listen(appDatabaseProvider, [ready](const AsyncValue<std::shared_ptr<AppDatabase>>& v) mutable {
            if (!v.isLoading()) ready.complete();
        });
        co_await ready.future();
        // The local flag has to be tested first: live() reads members, which is allowed only while
        // the object exists. The other continuations follow the same order.
        if (!*alive || !live()) co_return {};
    }
    const auto value = scope.read(appDatabaseProvider);
    if (value.hasError()) std::rethrow_exception(value.error());
    const auto* open = value.valueOrNull();
    co_return open ? *open : nullptr;
}

Task<std::shared_ptr<PendingSendStore>> MessageNotifier::awaitPendingStore()
{
    auto alive = alive_;
    // The database itself is not used; the wait makes sure the store provider is read after
    // opening has ended.
    co_await awaitDatabase();
    if (!*alive || !live()) co_return {};
    co_return ref_.read(pendingSendStoreProvider);
}

// Loads the newest page, then the stored reactions. Unless the notifier is destroyed meanwhile,
// each path reaches markSeeded, failures included, because loadOlder and deleteMessages wait on
// seeding_ and would otherwise hang.
Task<void> MessageNotifier::seedFromRepo()
{
    auto alive = alive_;
    try {
        co_await awaitDatabase();
    } catch (...) {
        if (*alive) markSeeded();
        co_return;
    }
    if (!*alive) co_return;
    auto repo = live() ? ref_.read(chatMessageRepositoryProvider) : nullptr;
    if (!repo) {
        markSeeded();
        co_return;
    }
    try {
        // Taken before the await: if clearAll runs during the load, the counter goes from 0 to 1,
        // the comparison fails and the page is discarded.
        const uint64_t clears = clears_;
        const std::vector<Message> page = co_await repo->loadPage(chatId_);
        if (!*alive) co_return;
        if (clears == clears_) mergeSeeded(QList<Message>(page.begin(), page.end()));
        if (live()) {
            // Started without waiting, so slow or failing follow-up work does not hold back the
            // end of seeding.
            fireAndForget("recall_notices", loadRecallNotices());
            fireAndForget("pending_send_gc", runPendingSendGc());
        }
    } catch (...) {
        if (!*alive) co_return;
        debugPrint("[chat] seed failed chat=" + chatId_.toStdString() + ": " + errorText(std::current_exception()));
    }
    // Comes before the reactions are read, so paging and deletion need not wait for them.
    markSeeded();

    auto reactions = live() ? ref_.read(reactionRepositoryProvider) : nullptr;
    if (!reactions) co_return;
    try {
        const std::vector<MessageReaction> stored = co_await reactions->forChat(chatId_);
        if (!*alive || !live()) co_return;
        for (const MessageReaction& r : stored) applySlot(r);
    } catch (...) {
        if (!*alive) co_return;
        debugPrint("[chat] reaction seed failed chat=" + chatId_.toStdString() + ": " +
                   errorText(std::current_exception()));
    }
}

void MessageNotifier::markSeeded()
{
    // Completed even when disposed or already seeded, since waiters must wake in any case; the
    // state flag is set once.
    seeding_.complete();
    if (!live() || state().seeded) return;
    setState(state().copyWith({.seeded = true}));
}

Task<void> MessageNotifier::runPendingSendGc()
{
    auto alive = alive_;
    auto store = co_await awaitPendingStore();
    if (!*alive || !store) co_return;
    // The sweep after this await uses the local store and no member, so the alive flag need not be
    // tested in between.
    co_await store->gcResolved(chatId_);
    // Watchdog-failed sends keep their rows for a late acknowledgement, but not for ever.
    co_await store->sweepOlderThan(Clock::current().nowMs() - PendingSendStore::maxAgeMs);
}

void MessageNotifier::mergeSeeded(const QList<Message>& page)
{
    if (page.isEmpty() || !live()) return;
    QSet<QString> known;
    for (const Message& m : state().items) known.insert(m.id);
    QList<Message> fresh;
    for (const Message& m : page) {
        // Skips ids already shown or dropped on this device. With m3 and m4 in memory and a page
        // of m2 and m3, only m2 is added and the list becomes m2, m3, m4.
        if (!known.contains(m.id) && !droppedIds_.contains(m.id)) fresh.append(m);
    }
    if (fresh.isEmpty()) return;
    // Fresh first: on a duplicate id the copy nearer the end, the one in memory, wins.
    setState(state().copyWith({.items = fresh + state().items}));
}

// Reads the newest page again and adds what memory lacks. reachedStart_ is reset only after a
// successful load, so a failure leaves paging as it was.
Task<void> MessageNotifier::refreshFromDb()
{
    auto alive = alive_;
    auto repo = live() ? ref_.read(chatMessageRepositoryProvider) : nullptr;
    if (!repo) co_return;
    try {
        const uint64_t clears = clears_;
        const std::vector<Message> page = co_await repo->loadPage(chatId_);
        if (!*alive) co_return;
        // Synced history may have brought older messages than the store held before.
        reachedStart_ = false;
        if (clears == clears_) mergeSeeded(QList<Message>(page.begin(), page.end()));
    } catch (...) {
        if (!*alive) co_return;
        debugPrint("[chat] refresh failed chat=" + chatId_.toStdString() + ": " + errorText(std::current_exception()));
    }
}

Task<void> MessageNotifier::loadOlder()
{
    auto alive = alive_;
    // The cursor comes from the items held, so the seed has to finish first.
    co_await seeding_.future();
    if (!*alive || !live()) co_return;
    auto repo = ref_.read(chatMessageRepositoryProvider);
    if (!repo || state().items.isEmpty() || reachedStart_) co_return;

    // The first item that is not a recall notice marks where the held history begins, which relies
    // on the items being ordered oldest first. With nothing but notices there is no cursor and
    // nothing is loaded.
    const Message* cursor = nullptr;
    for (const Message& m : state().items) {
        if (!isRecallNoticeRow(m)) {
            cursor = &m;
            break;
        }
    }
    if (!cursor) co_return;
    // The id accompanies the time because several messages can share one millisecond.
    const PageCursor before{.beforeEmittedAt = cursor->emittedAt, .beforeId = cursor->id};
    try {
        const uint64_t clears = clears_;
        const std::vector<Message> page = co_await repo->loadPage(chatId_, before);
        if (!*alive || !live() || clears != clears_) co_return;
        // Measured on the raw page, before dropped ids are filtered out; counting the filtered
        // list could end paging too early.
        if (page.size() < static_cast<size_t>(ChatMessageRepository::kPageSize)) reachedStart_ = true;
        if (page.empty()) co_return;
        QList<Message> older;
        for (const Message& m : page) {
            if (!droppedIds_.contains(m.id)) older.append(m);
        }
        if (older.isEmpty()) co_return;
        setState(state().copyWith({.items = older + state().items}));
        // The window now reaches further back, so notices belonging to the added stretch can be
        // placed.
        mergeNoticesIntoWindow();
    } catch (...) {
        if (!*alive) co_return;
        debugPrint("[chat] loadOlder failed chat=" + chatId_.toStdString() + ": " + errorText(std::current_exception()));
    }
}

void MessageNotifier::dispose()
{
    if (disposing_) return;
    // Set before anything is woken, so live() is already false for coroutines that resume during
    // the steps below.
    disposing_ = true;
    if (liveSinks_) liveSinks_->unregisterSink(chatId_, this);
    if (ws_ && !ackTimers_.empty()) {
        // Needs the timers, so it must run before they are cleared. Traces whose timer is still
        // active are withdrawn from the hub; ackTimers_ is keyed by client id, which is the value
        // of this map.
        for (auto it = state().pendingTraceToClient.cbegin(); it != state().pendingTraceToClient.cend(); ++it) {
            auto timer = ackTimers_.find(it.value());
            if (timer != ackTimers_.end() && timer->second.active()) ws_->dropInflight(it.key());
        }
    }
    ackTimers_.clear();
    cancelRecallAttempts();
    // Waiters see the notifier gone and end.
    auto waiters = std::move(databaseWaiters_);
    databaseWaiters_.clear();
    // Loops over a local vector, so a coroutine that resumes here cannot disturb the iteration
    // through the member.
    for (Completer<void>& w : waiters) w.complete();
    // Releases loadOlder and deleteMessages if the seed has not ended; they then find live() false
    // and return.
    seeding_.complete();
    // Last, because the steps above still read state().
    StateNotifier::dispose();
}

std::optional<QString> MessageNotifier::pendingClientIdForTrace(const QString& traceId) const
{
    auto it = state().pendingTraceToClient.constFind(traceId);
    if (it != state().pendingTraceToClient.cend()) return it.value();
    // A send the watchdog gave up on is still the hub's to store when its late ack comes.
    auto failed = failedTraceToClient_.constFind(traceId);
    if (failed != failedTraceToClient_.cend()) return failed.value();
    return std::nullopt;
}

std::optional<Message> MessageNotifier::sealedMessageById(const QString& messageId) const
{
    // A reply being streamed is looked up first, so its tracked copy wins over the one in the
    // list. The result is a copy and stays valid when the state changes.
    if (const Message* tracked = state().streamingById.find(messageId)) return *tracked;
    for (const Message& m : state().items) {
        if (m.id == messageId) return m;
    }
    return std::nullopt;
}
