#include "app/features/history_sync/logic/history_sync_requester.h"

#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

constexpr Logger requesterLog{"history_sync.requester"};

} // namespace

Task<void> HistorySyncRequester::beginRequest(QString ownDeviceId, QString sourceDeviceId)
{
    hide_.cancel();
    ++transfer_;
    resetCounts();
    HistorySyncStateData next;
    next.status = HistorySyncStatus::requested;
    next.sourceDeviceId = sourceDeviceId;
    setState(std::move(next));
    armWatchdog();
    sender_ = newSender_();
    HistoryTransitSend send = sender_;
    // It says it acknowledges: only then does the source keep a window and send stretches again.
    Json request = HistorySyncRequest{ownDeviceId, std::nullopt, std::nullopt, true}.toJson();
    co_await send(std::move(request), sourceDeviceId);
}

Task<void> HistorySyncRequester::cancel()
{
    const std::optional<QString> source = state().sourceDeviceId;
    if (!source) co_return;
    HistoryTransitSend send = newSender_();
    co_await send(HistorySyncCancel{}.toJson(), *source);
}

bool HistorySyncRequester::acceptsRecordsFrom(const QString& originDeviceId) const
{
    const HistorySyncStateData& s = state();
    const bool asking = s.status == HistorySyncStatus::requested || s.status == HistorySyncStatus::inProgress;
    return asking && s.sourceDeviceId == originDeviceId;
}

void HistorySyncRequester::resetCounts()
{
    confirmed_ = 0;
    pass_ = {};
    stretch_ = 0;
    lastProgress_ = -1;
    acknowledged_ = -1;
    anyArrived_ = false;
    resendFrom_.reset();
    resends_ = 0;
}

void HistorySyncRequester::onMessageArrived(const QString& messageId)
{
    anyArrived_ = true;
    if (resendFrom_) return; // sent again after the source starts over
    if (!pass_.contains(messageId)) {
        pass_.insert(messageId);
        ++stretch_;
    }
}

void HistorySyncRequester::onProgress(const HistorySyncProgress& progress)
{
    // Records come in the order they were sent: every message a progress record counts is here
    // by now, or it went missing on the way.
    const bool repeated = progress.pushed == lastProgress_;
    lastProgress_ = progress.pushed;
    if (resendFrom_) {
        if (progress.pushed <= *resendFrom_) {
            // The source starts over from here; what came from its earlier pass is behind us.
            confirmed_ = progress.pushed;
            stretch_ = 0;
            pass_ = {};
            resendFrom_.reset();
        } else if (repeated && resends_ <= kHistoryResendsAtMost) {
            // The source waits for an answer: the request went missing too.
            acknowledge({std::max<int64_t>(acknowledged_, 0), resendFrom_}, false);
        }
    } else if (confirmed_ + stretch_ == progress.pushed) {
        confirmed_ = progress.pushed;
        stretch_ = 0;
        if (acknowledged_ < 0 || repeated || confirmed_ - acknowledged_ >= kHistoryAckEvery)
            acknowledge({confirmed_, std::nullopt}, true);
    } else if (anyArrived_) {
        requesterLog.w("history transfer: " + std::to_string(confirmed_ + stretch_) + " messages arrived of the " +
                       std::to_string(progress.pushed) + " sent; asking for those after " + std::to_string(confirmed_) +
                       " again");
        resendFrom_ = confirmed_;
        if (++resends_ <= kHistoryResendsAtMost) acknowledge({std::max<int64_t>(acknowledged_, 0), confirmed_}, false);
    }
    HistorySyncStateData next = state();
    next.status = HistorySyncStatus::inProgress;
    next.pushed = static_cast<int>(progress.pushed);
    next.total = static_cast<int>(progress.total);
    if (progress.currentChatId) {
        next.currentChatId = progress.currentChatId;
        if (!next.seenChatIds.contains(*progress.currentChatId)) next.seenChatIds.append(*progress.currentChatId);
    }
    armWatchdog();
    setState(std::move(next));
}

void HistorySyncRequester::acknowledge(HistorySyncAck ack, bool afterStore)
{
    if (!ack.resendFrom) acknowledged_ = ack.received;
    fireAndForget("history_sync.ack", sendAck(ack, afterStore, transfer_));
}

Task<void> HistorySyncRequester::sendAck(HistorySyncAck ack, bool afterStore, uint64_t transfer)
{
    const std::weak_ptr<bool> alive = alive_;
    if (afterStore && storeSettled_) {
        std::function<Task<void>()> settled = storeSettled_;
        co_await settled();
    }
    if (alive.expired() || transfer != transfer_ || !acceptsRecordsFrom(state().sourceDeviceId.value_or(QString())))
        co_return;
    HistoryTransitSend send = sender_;
    Json record = ack.toJson();
    co_await send(std::move(record), *state().sourceDeviceId);
}

void HistorySyncRequester::onDone(const HistorySyncDone& done)
{
    watchdog_.cancel();
    ++transfer_;
    resetCounts();
    HistorySyncStateData next = state();
    switch (done.endReason) {
    case HistorySyncDone::EndReason::error:
        next.status = HistorySyncStatus::error;
        if (done.errorMessage) next.errorMessage = *done.errorMessage;
        break;
    case HistorySyncDone::EndReason::cancelled: next.status = HistorySyncStatus::cancelled; break;
    case HistorySyncDone::EndReason::complete:
        next.status = HistorySyncStatus::done;
        next.pushed = static_cast<int>(done.totalPushed);
        hide_ = Clock::current().schedule(kHistoryDoneHideMs, [this] {
            hide_ = {};
            if (state().status == HistorySyncStatus::done) setState(HistorySyncStateData());
        });
        break;
    }
    setState(std::move(next));
}

void HistorySyncRequester::onDoneAfterStore(const HistorySyncDone& done, int64_t unstored)
{
    if (done.endReason == HistorySyncDone::EndReason::complete) {
        const int64_t arrived = confirmed_ + stretch_;
        if (!resendFrom_ && arrived != done.totalPushed && unstored == 0 && resends_ < kHistoryResendsAtMost) {
            // The source keeps what it pushed for a while: it sends the missing stretch again,
            // and another done record after it.
            requesterLog.w("history transfer: " + std::to_string(arrived) + " of the " + std::to_string(done.totalPushed) +
                           " messages sent arrived in order; asking for those after " + std::to_string(confirmed_) +
                           " again");
            resendFrom_ = confirmed_;
            ++resends_;
            acknowledge({std::max<int64_t>(acknowledged_, 0), confirmed_}, false);
        }
        if (resendFrom_ && unstored == 0 && resends_ <= kHistoryResendsAtMost) {
            armWatchdog(); // waits for the stretch asked for
            if (state().status == HistorySyncStatus::requested) {
                HistorySyncStateData next = state();
                next.status = HistorySyncStatus::inProgress;
                setState(std::move(next));
            }
            return;
        }
        if (resendFrom_ || arrived != done.totalPushed || unstored > 0) {
            // Not done: the retry asks for the whole history again, and what is stored already
            // is written over with the same.
            requesterLog.w("history transfer: the source sent " + std::to_string(done.totalPushed) + " messages, " +
                           std::to_string(arrived) + " arrived in order" +
                           (resendFrom_ ? " (those after " + std::to_string(*resendFrom_) + " did not come again)" : "") +
                           ", " + std::to_string(unstored) + " not stored");
            onDone({done.totalPushed, HistorySyncDone::EndReason::error, std::nullopt});
            return;
        }
    }
    onDone(done);
}

void HistorySyncRequester::armWatchdog()
{
    watchdog_ = Clock::current().schedule(kHistoryStallMs, [this] {
        watchdog_ = {};
        ++transfer_;
        resetCounts();
        HistorySyncStateData next = state();
        next.status = HistorySyncStatus::error;
        setState(std::move(next));
    });
}

void HistorySyncRequester::dispose()
{
    watchdog_.cancel();
    hide_.cancel();
}
