/*
 * Turns the source's records and two timers into the published HistorySyncStateData. A request
 * starts from a fresh state, while onProgress and onDone change a copy of the current one and
 * publish it, so fields a record does not mention keep their values. The watchdog is armed by the
 * request and again by each progress record, and onDone cancels it.
 */
#include "app/features/history_sync/logic/history_sync_requester.h"

#include <algorithm>

Task<void> HistorySyncRequester::beginRequest(QString ownDeviceId, QString sourceDeviceId)
{
    // A hide timer left from the last completed transfer would otherwise cut short the done state
    // of a new one that completes within those 1.8 s.
    hide_.cancel();
    HistorySyncStateData next;
    next.status = HistorySyncStatus::requested;
    next.sourceDeviceId = sourceDeviceId;
    setState(std::move(next));
    armWatchdog();
    HistoryTransitSend send = newSender_();
    const HistorySyncRequest request{ownDeviceId, std::nullopt, std::nullopt};
    co_await send(request.toJson(), sourceDeviceId);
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

void HistorySyncRequester::onProgress(const HistorySyncProgress& progress)
{
    HistorySyncStateData next = state();
    next.status = HistorySyncStatus::inProgress;
    next.pushed = static_cast<int>(progress.pushed);
    next.total = static_cast<int>(progress.total);
    if (progress.currentChatId) {
        next.currentChatId = progress.currentChatId;
        // Each chat is listed once, in the order first seen; a record without a chat leaves the
        // previous current chat standing.
        if (!next.seenChatIds.contains(*progress.currentChatId)) next.seenChatIds.append(*progress.currentChatId);
    }
    armWatchdog();
    setState(std::move(next));
}

void HistorySyncRequester::onDone(const HistorySyncDone& done)
{
    watchdog_.cancel();
    HistorySyncStateData next = state();
    // Only a complete transfer replaces the count with the source's total; after an error or a
    // cancel the last progress count stays.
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
            // A state that has moved on from done is left alone.
            if (state().status == HistorySyncStatus::done) setState(HistorySyncStateData());
        });
        break;
    }
    setState(std::move(next));
}

void HistorySyncRequester::armWatchdog()
{
    watchdog_ = Clock::current().schedule(kHistoryStallMs, [this] {
        watchdog_ = {};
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
