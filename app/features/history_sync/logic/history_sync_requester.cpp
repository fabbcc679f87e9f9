#include "app/features/history_sync/logic/history_sync_requester.h"

#include "platform/log/logger.h"

#include <algorithm>

namespace {

constexpr Logger requesterLog{"history_sync.requester"};

} // namespace

Task<void> HistorySyncRequester::beginRequest(QString ownDeviceId, QString sourceDeviceId)
{
    hide_.cancel();
    arrived_ = {};
    gap_ = false;
    HistorySyncStateData next;
    next.status = HistorySyncStatus::requested;
    next.sourceDeviceId = sourceDeviceId;
    setState(std::move(next));
    armWatchdog();
    HistoryTransitSend send = newSender_();
    co_await send(HistorySyncRequest{ownDeviceId, std::nullopt, std::nullopt}.toJson(), sourceDeviceId);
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

void HistorySyncRequester::onMessageArrived(const QString& messageId) { arrived_.insert(messageId); }

void HistorySyncRequester::onProgress(const HistorySyncProgress& progress)
{
    // Records come in the order they were sent: every message it counts is here by now. One
    // that is not (a link that dropped, a queue that overflowed while this device was away)
    // stays missing even if later ones fill the count up.
    if (static_cast<int64_t>(arrived_.size()) < progress.pushed) gap_ = true;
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

void HistorySyncRequester::onDone(const HistorySyncDone& done)
{
    watchdog_.cancel();
    HistorySyncStateData next = state();
    arrived_ = {};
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
        const int64_t arrived = arrived_.size();
        const int64_t lost = std::max<int64_t>(0, done.totalPushed - arrived);
        if (gap_ || lost > 0 || unstored > 0) {
            // Not done: the retry asks for the whole history again, and what is stored already
            // is written over with the same.
            requesterLog.w("history transfer: the source sent " + std::to_string(done.totalPushed) + " messages, " +
                           std::to_string(arrived) + " arrived" + (gap_ ? " (some went missing on the way)" : "") +
                           ", " + std::to_string(unstored) + " of them not stored");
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
        arrived_ = {};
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
