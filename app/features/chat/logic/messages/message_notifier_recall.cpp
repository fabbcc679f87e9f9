// Recall: the request with its 6-second watchdog and outcomes, the notice rows that take a
// recalled own message's place, and the drop hook through which the recall purge reaches the
// open conversation.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/db/caches/recall_notice_repository.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/recall_trace_registry.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "app/features/chat/logic/messages/recall_notice.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

using messagenotifier::logger;

// A recall is a question sent under a new trace id, and sendRecall waits on the attempt stored for
// that trace. The attempt is settled by the trace registry, by an error frame through
// completeRecallIfTracked, by the watchdog or by cancelRecallAttempts, whichever comes first.
// After an ok the notice is recorded before the purger is called. Notices are held in
// recallNotices_ and join the visible items once the loaded history reaches back to them.
// dropMessagesLocally takes given ids out of the rows and the reaction data.
Envelope recallFrame(const QString& chatId, const QString& messageId, const QString& traceId, int64_t nowMs)
{
    Envelope e;
    e.event = QStringLiteral("message.recall");
    e.traceId = traceId;
    e.emittedAt = nowMs;
    e.chatId = chatId;
    Json payload = Json::object();
    payload["target_message_id"] = json::toStd(messageId);
    e.payload = std::move(payload);
    return e;
}

} // namespace

Task<RecallOutcome> MessageNotifier::sendRecall(QString messageId)
{
    if (messageId.isEmpty()) co_return RecallOutcome::notAllowed;
    // One recall per message at a time. The mark is lifted when the attempt ends, so a later try
    // after noAnswer is let through.
    if (recallInFlight_.contains(messageId)) co_return RecallOutcome::alreadyInFlight;
    if (!live()) co_return RecallOutcome::noAnswer;
    recallInFlight_.insert(messageId);
    // Taken before any wait: the row may be gone by the time the notice is built, and its text and
    // time with it.
    const RecalledSnapshot snapshot = snapshotForRecall(messageId);
    const QString chatId = chatId_;
    const std::string where = "chat=" + chatId_.toStdString() + " msg=" + messageId.toStdString();

    const std::shared_ptr<WsSendApi> ws = ref_.read(wsSendApiProvider);
    if (!ws || !ws->isConnected()) {
        // No attempt is registered yet, so the in-flight mark is all there is to undo.
        recallInFlight_.remove(messageId);
        logger.w("recall while offline " + where);
        co_return RecallOutcome::offline;
    }

    const QString traceId = newUuidV4();
    // Shared, because disarmRecall erases the map entry while this coroutine still waits on the
    // future inside the attempt.
    auto attempt = std::make_shared<RecallAttempt>();
    attempt->targetMessageId = messageId;
    recallAttempts_[traceId] = attempt;
    if (!recallTraces_) recallTraces_ = ref_.read(recallTraceRegistryProvider);
    const std::shared_ptr<bool> aliveFlag = alive_;
    // The stored callbacks hold the flag weakly and test it before they touch this, as they can
    // fire after the notifier is gone.
    std::weak_ptr<bool> alive = alive_;
    // Attempt and trace are registered before the frame leaves, so an answer that comes during
    // sendUplink finds them.
    recallTraces_->registerTrace(
        chatId_,
        [this, alive, traceId] {
            if (auto a = alive.lock(); a && *a) completeRecall(traceId, RecallOutcome::ok);
        },
        traceId);
    // Read before any wait: the purge runs even if this notifier is gone by then.
    const std::shared_ptr<RecallPurgerPort> purger = ref_.read(recallPurgerProvider);

    try {
        ws->sendUplink(recallFrame(chatId_, messageId, traceId, Clock::current().nowMs()));
    } catch (...) {
        logger.e("recall uplink threw " + where, std::current_exception());
        // Disarmed but not completed: nothing waits on the future yet, and the result is returned
        // directly.
        disarmRecall(traceId);
        co_return RecallOutcome::offline;
    }

    // The answer may already have come inside sendUplink. The attempt is then out of the map, and
    // a watchdog would only fire for a finished recall.
    if (recallAttempts_.count(traceId)) {
        attempt->watchdog = Clock::current().schedule(kRecallWatchdogMs, [this, alive, traceId, where] {
            auto a = alive.lock();
            if (!a || !*a) return;
            logger.w("recall watchdog fired " + where + " trace=" + traceId.toStdString() + " after " +
                     std::to_string(kRecallWatchdogMs / 1000) + "s");
            completeRecall(traceId, RecallOutcome::noAnswer);
        });
    }

    const RecallOutcome outcome = co_await attempt->outcome.future();
    if (!*aliveFlag || !live()) co_return outcome;

    if (outcome == RecallOutcome::ok) {
        // After this wait only locals are used, so the purge still runs if the notifier goes away
        // while the notice is being written.
        co_await recordRecallNotice(snapshot);
        if (purger) {
            try {
                co_await purger->applyRecall(std::nullopt, chatId, messageId);
            } catch (...) {
                // The service has confirmed the recall, so a failed local purge is logged and the
                // result stays ok.
                logger.e("recall purge failed after server confirmation " + where, std::current_exception());
            }
        } else {
            logger.w("recall purge skipped, no recall purger bound " + where);
        }
        co_return RecallOutcome::ok;
    }
    // Recalled already, for example from another device.
    const bool tombstoned = co_await hasRecallTombstone(messageId);
    // A tombstone outweighs the refusal: windowExpired with a tombstone returns ok, without one it
    // stays windowExpired. No new notice is recorded on this path.
    if (tombstoned) co_return RecallOutcome::ok;
    co_return outcome;
}

// The result tells onMessageError whose frame it was: true ends the handling there, false lets it
// go on to the failed sends.
bool MessageNotifier::completeRecallIfTracked(const QString& traceId, RecallOutcome outcome)
{
    if (!recallAttempts_.count(traceId)) return false;
    completeRecall(traceId, outcome);
    return true;
}

// The first answer wins. It takes the attempt out of the map, so a late watchdog or a second frame
// finds nothing and returns.
void MessageNotifier::completeRecall(const QString& traceId, RecallOutcome outcome)
{
    auto it = recallAttempts_.find(traceId);
    if (it == recallAttempts_.end()) return;
    const std::shared_ptr<RecallAttempt> attempt = it->second;
    // Must come before complete(): the resumed caller may start another recall of the same message
    // at once, and a leftover mark would answer alreadyInFlight. The local pointer keeps the
    // attempt alive after the erase.
    disarmRecall(traceId);
    // Last: the awaiting recall resumes inside complete().
    attempt->outcome.complete(outcome);
}

// Undoes the map entry, watchdog, in-flight mark and registered trace together. It does not
// complete the future, so a caller with a waiting recall has to do that itself.
void MessageNotifier::disarmRecall(const QString& traceId)
{
    auto it = recallAttempts_.find(traceId);
    if (it == recallAttempts_.end()) return;
    const std::shared_ptr<RecallAttempt> attempt = it->second;
    recallAttempts_.erase(it);
    attempt->watchdog.cancel();
    recallInFlight_.remove(attempt->targetMessageId);
    if (recallTraces_) recallTraces_->forget(traceId);
}

// Ends every open recall with noAnswer. The attempts move to a local map first, because code
// resumed by complete() may reach the members while the loop runs.
void MessageNotifier::cancelRecallAttempts()
{
    auto attempts = std::move(recallAttempts_);
    // A moved-from map is valid but its content is unspecified; clear() makes it surely empty.
    recallAttempts_.clear();
    recallInFlight_.clear();
    for (auto& [traceId, attempt] : attempts) {
        attempt->watchdog.cancel();
        if (recallTraces_) recallTraces_->forget(traceId);
    }
    // A second loop, so that all watchdogs and traces are gone before the first waiting recall
    // resumes.
    for (auto& [traceId, attempt] : attempts) attempt->outcome.complete(RecallOutcome::noAnswer);
}

// Each failure, a missing repository or a closed notifier included, counts as no tombstone, so
// sendRecall falls back to the outcome it was given.
Task<bool> MessageNotifier::hasRecallTombstone(QString messageId)
{
    auto alive = alive_;
    try {
        co_await awaitDatabase();
        if (!*alive || !live()) co_return false;
        auto tombstones = ref_.read(recallTombstoneRepositoryProvider);
        if (!tombstones) co_return false;
        const bool found = co_await tombstones->contains(messageId);
        co_return found;
    } catch (...) {
        co_return false;
    }
}

// If the message is not in the loaded items, the snapshot carries the current time and no text to
// edit again.
RecalledSnapshot MessageNotifier::snapshotForRecall(const QString& messageId) const
{
    RecalledSnapshot snapshot{messageId, chatId_, Clock::current().nowMs(), std::nullopt};
    const int index = indexOfId(messageId);
    if (index >= 0) {
        const Message& m = state().items.at(index);
        snapshot.emittedAt = m.emittedAt;
        snapshot.reeditableText = reeditableTextOf(m);
    }
    return snapshot;
}

Task<void> MessageNotifier::recordRecallNotice(RecalledSnapshot snapshot)
{
    auto alive = alive_;
    const int64_t recalledAt = Clock::current().nowMs();
    // Without a repository the notice is not stored, but it is still shown from memory below.
    if (auto notices = live() ? ref_.read(recallNoticeRepositoryProvider) : nullptr) {
        co_await notices->record(snapshot.targetMessageId, snapshot.chatId, snapshot.emittedAt, recalledAt,
                                 snapshot.reeditableText);
    }
    if (!*alive || !live()) co_return;
    const Message notice = buildRecallNoticeRow(snapshot.chatId, snapshot.emittedAt, snapshot.targetMessageId,
                                                recalledAt, ownUserId(), snapshot.reeditableText);
    // Replaced by id, so recording the same recall twice leaves one entry.
    recallNotices_.removeIf([&](const Message& m) { return m.id == notice.id; });
    recallNotices_.append(notice);
    if (indexOfId(notice.id) < 0) setState(state().copyWith({.items = state().items + QList<Message>{notice}}));
}

Task<void> MessageNotifier::loadRecallNotices()
{
    auto alive = alive_;
    auto notices = live() ? ref_.read(recallNoticeRepositoryProvider) : nullptr;
    if (!notices) co_return;
    const std::vector<RecallNoticeRow> rows = co_await notices->forChat(chatId_);
    // With no stored rows the list in memory is left as it is.
    if (!*alive || !live() || rows.empty()) co_return;
    const QString me = ownUserId();
    QList<Message> built;
    for (const RecallNoticeRow& row : rows)
        built.append(buildRecallNoticeRow(row.chatId, row.emittedAt, row.messageId, row.recalledAt, me, row.originalText));
    recallNotices_ = std::move(built);
    mergeNoticesIntoWindow();
}

// Adds the notices that fall inside the loaded history. With messages at 500 and 800 and notices
// at 300 and 600, the bound is 500: 600 is added and 300 waits. With no ordinary message loaded
// there is no bound, and all missing notices are added.
void MessageNotifier::mergeNoticesIntoWindow()
{
    if (recallNotices_.isEmpty() || !live()) return;
    const QList<Message>& items = state().items;
    std::optional<int64_t> lowerBound;
    QSet<QString> present;
    for (const Message& m : items) {
        present.insert(m.id);
        // Notice rows must not set the bound, or one early notice would let in others from history
        // that is not loaded.
        if (isRecallNoticeRow(m)) continue;
        lowerBound = lowerBound ? std::min(*lowerBound, m.emittedAt) : m.emittedAt;
    }
    QList<Message> added;
    for (const Message& notice : recallNotices_) {
        if (present.contains(notice.id)) continue;
        // Older notices wait until the history before them is loaded.
        if (lowerBound && notice.emittedAt < *lowerBound) continue;
        added.append(notice);
    }
    if (!added.isEmpty()) setState(state().copyWith({.items = items + added}));
}

void MessageNotifier::dropMessagesLocally(const QSet<QString>& messageIds)
{
    if (messageIds.isEmpty()) return;
    // Remembered before the live() check, so the ids are kept even when the state cannot be
    // changed.
    droppedIds_.unite(messageIds);
    if (!live()) return;
    const MessageState& s = state();
    const bool inItems =
        std::any_of(s.items.cbegin(), s.items.cend(), [&](const Message& m) { return messageIds.contains(m.id); });
    // Reactions are checked apart from the rows, because they can be held for a message that is
    // not among the loaded items.
    const bool inReactions = std::any_of(messageIds.cbegin(), messageIds.cend(), [&](const QString& id) {
        return s.reactionsByMsg.contains(id) || s.myReactionByMsg.contains(id);
    });
    if (!inItems && !inReactions) return;

    QList<Message> items;
    for (const Message& m : s.items) {
        if (!messageIds.contains(m.id)) items.append(m);
    }
    auto reactions = s.reactionsByMsg;
    auto mine = s.myReactionByMsg;
    for (const QString& id : messageIds) {
        // The slots go together with the maps made from them; otherwise the next
        // recomputeReactions for this id would bring the old reactions back.
        reactionSlots_.remove(id);
        reactions.remove(id);
        mine.remove(id);
    }
    setState(s.copyWith({.items = std::move(items), .reactionsByMsg = std::move(reactions),
                         .myReactionByMsg = std::move(mine)}));
}
