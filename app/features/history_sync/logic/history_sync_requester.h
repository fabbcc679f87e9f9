#pragma once
// The requesting end of history transfer: asks one of the user's other devices for its whole
// history, follows its progress and done records, and publishes a small state for the screens
// and the activity list. Sixty seconds without a word from the source end the transfer in
// error; a completed transfer goes back to idle 1.8 s later. A transfer whose done record
// counts messages that did not arrive, or arrived and were not stored, ends in error, not done:
// the retry asks for the whole history again.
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

inline constexpr int64_t kHistoryStallMs = 60'000;
inline constexpr int64_t kHistoryDoneHideMs = 1'800;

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

    bool acceptsRecordsFrom(const QString& originDeviceId) const override;
    void onMessageArrived(const QString& messageId) override;
    void onProgress(const HistorySyncProgress& progress) override;
    void onDone(const HistorySyncDone& done) override;
    void onDoneAfterStore(const HistorySyncDone& done, int64_t unstored) override;

protected:
    void dispose() override;

private:
    void armWatchdog();

    std::function<HistoryTransitSend()> newSender_;
    TimerHandle watchdog_;
    TimerHandle hide_;
    // Of the running transfer: the ids that arrived (a redelivered frame counts once), and
    // whether a progress record counted more than had arrived by then.
    QSet<QString> arrived_;
    bool gap_ = false;
};
