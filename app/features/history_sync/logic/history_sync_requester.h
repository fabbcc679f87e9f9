#pragma once
// The requesting end of history transfer: asks one of the user's other devices for its whole
// history, follows its progress and done records, and publishes a small state for the screens
// and the activity list. Sixty seconds without a word from the source end the transfer in
// error; a completed transfer goes back to idle 1.8 s later.
//
// The messages are counted against the source's progress records (records arrive in the order
// they were sent). Once stored, a stretch of them is acknowledged: the first one at once, then
// every kHistoryAckEvery messages, and whenever the source repeats a progress record. The
// source keeps no more than its window unacknowledged, so the store sets the pace. A stretch
// that came short (a link that dropped, a queue that overflowed while this device was away) is
// asked for again from its start (the request says "acks": a source that takes them keeps a
// window and answers; one that knows only the five transit records sends nothing again, and the
// watchdog ends the transfer in error). A transfer whose done record counts messages that did not
// arrive, or arrived and were not stored, ends in error, not done: the retry asks for the whole
// history again.
//
//   co_await scope.read(historySyncControllerProvider.notifier)->beginRequest(ownDeviceId, sourceId);
//   HistorySyncStateData s = scope.read(historySyncControllerProvider);

#include "app/core/network/hub/history_sync_ports.h"
#include "app/core/providers/sync_activity.h"
#include "app/features/history_sync/data/history_transit_sender.h"
#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QSet>

#include <functional>
#include <memory>
#include <optional>

inline constexpr int64_t kHistoryStallMs = 60'000;
inline constexpr int64_t kHistoryDoneHideMs = 1'800;
inline constexpr int64_t kHistoryAckEvery = 1'000;
// Stretches asked for again in one transfer before it is left to end in error.
inline constexpr int kHistoryResendsAtMost = 8;

class HistorySyncRequester : public StateNotifier<HistorySyncStateData>, public HistorySyncController {
public:
    explicit HistorySyncRequester(std::function<HistoryTransitSend()> newSender)
        : StateNotifier(HistorySyncStateData()), newSender_(std::move(newSender))
    {
    }

    // Completes when the request was handed on; a request that cannot go out shows only as the
    // watchdog's error a minute later.
    Task<void> beginRequest(QString ownDeviceId, QString sourceDeviceId);
    // Asks the source to stop; the state changes with its done record.
    Task<void> cancel();
    // Completes once every message handed to the store before the call is written; an
    // acknowledgement waits for it. None: acknowledged at once.
    void setStoreSettled(std::function<Task<void>()> settled) { storeSettled_ = std::move(settled); }

    bool acceptsRecordsFrom(const QString& originDeviceId) const override;
    void onMessageArrived(const QString& messageId) override;
    void onProgress(const HistorySyncProgress& progress) override;
    void onDone(const HistorySyncDone& done) override;
    void onDoneAfterStore(const HistorySyncDone& done, int64_t unstored) override;

protected:
    void dispose() override;

private:
    void armWatchdog();
    void resetCounts();
    void acknowledge(HistorySyncAck ack, bool afterStore);
    Task<void> sendAck(HistorySyncAck ack, bool afterStore, uint64_t transfer);

    std::function<HistoryTransitSend()> newSender_;
    std::function<Task<void>()> storeSettled_;
    HistoryTransitSend sender_; // the running transfer's (it keeps the source's keys)
    TimerHandle watchdog_;
    TimerHandle hide_;
    uint64_t transfer_ = 0;
    // Of the running transfer: the position every message up to which arrived, the ids that
    // arrived since the source last started from a position (a redelivered frame counts once)
    // and those of them past `confirmed_`.
    int64_t confirmed_ = 0;
    QSet<QString> pass_;
    int64_t stretch_ = 0;
    int64_t lastProgress_ = -1;
    int64_t acknowledged_ = -1;
    bool anyArrived_ = false;
    // Asked to send again from there; what arrives until it starts there is not counted.
    std::optional<int64_t> resendFrom_;
    int resends_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
