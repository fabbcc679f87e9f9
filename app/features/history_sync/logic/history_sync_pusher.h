#pragma once
// The source end of history transfer: when another device of the same user asks, this device
// checks that the request comes from the device it names and that the device is one of the
// user's, asks its own user (45 s to answer), and then streams every stored message of a known
// chat to it, oldest first, with a progress record after every 20th and a done record at the
// end. A refusal or no answer gives only a done record with the end reason "error".
//
// When the request says the asking device acknowledges ("acks"), at most kHistoryPushWindow
// messages go out past the last it acknowledged as stored; the push waits for it there, so
// neither end (nor the service between them) holds the whole history at once. While it waits
// without an answer it repeats its progress record every kHistoryProbeMs, and gives up (no done
// record) after kHistoryProbesAtMost of them. When the asking device reports a stretch missing,
// the push goes back to that position and sends from there again; a completed push can be taken
// up again that way until the next one starts. A request without "acks" comes from a peer that
// knows only the five transit records: its push goes out whole without waiting, and
// acknowledgements from it are not taken.
//
//   auto pusher = std::make_shared<LocalHistoryPusher>(deps);
//   hub.updateHistorySync(controller, pusher, receiver);

#include "app/core/db/app_database.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/db/history_sync_dao.h"
#include "app/core/network/hub/history_sync_ports.h"
#include "app/core/providers/device_api.h"
#include "app/features/history_sync/data/history_transit_sender.h"
#include "platform/time/clock.h"

#include <QList>

#include <deque>

#include <functional>
#include <memory>
#include <optional>

// What this device's user is asked before its history leaves it.
struct HistorySyncConsentQuestion {
    DeviceListItem device; // the device that asks
    bool plaintext = false; // encryption is off: the history passes the service readable
};
// Shows the question; `answer` is called at most once. The returned function takes the
// question down unanswered (it lapsed); it may be empty.
using HistorySyncConsentAsker =
    std::function<std::function<void()>(HistorySyncConsentQuestion question, std::function<void(bool allowed)> answer)>;

inline constexpr int64_t kHistoryConsentLapseMs = 45'000;
inline constexpr int64_t kHistoryProgressInterval = 20;
// The chat's cursor is written at every so many messages pushed (a multiple of the progress
// interval, and a divisor of the window, so the push parks at its window with its cursor written).
inline constexpr int64_t kHistoryCursorInterval = 500;
inline constexpr int64_t kPushTrimAgainMs = 5'000;
// Below the service's offline cap (10,000 frames a device), so a device that is away loses none.
inline constexpr int64_t kHistoryPushWindow = 5'000;
static_assert(kHistoryPushWindow % kHistoryCursorInterval == 0 && kHistoryCursorInterval % kHistoryProgressInterval == 0);
inline constexpr int64_t kHistoryProbeMs = 10'000;
inline constexpr int kHistoryProbesAtMost = 6;
// The texts of the done record the asking device shows when this one would not send.
inline constexpr const char* kHistoryDeclinedText = "The other device declined the transfer.";
inline constexpr const char* kHistoryLapsedText = "The other device did not answer in time.";

class LocalHistoryPusher : public HistorySyncPusher, public std::enable_shared_from_this<LocalHistoryPusher> {
public:
    struct Deps {
        std::shared_ptr<AppDatabase> db;
        std::shared_ptr<HistorySyncDao> cursors;
        std::shared_ptr<RecallTombstoneRepository> tombstones;
        // A fresh sender for each push (it keeps the target's keys for that push).
        std::function<HistoryTransitSend()> newSender;
        std::function<Task<QList<DeviceListItem>>()> ownDevices;
        std::function<Task<bool>()> encryptionOn;
        HistorySyncConsentAsker ask; // none: every request is refused
    };
    explicit LocalHistoryPusher(Deps deps) : deps_(std::move(deps)) {}

    // Errors of the device look-up, a read, a cursor write or a send end the push without a
    // done record; the requester's watchdog then gives up.
    Task<void> onRequest(HistorySyncRequest request, QString originDeviceId) override;
    // Ends the running push when it comes from the device the push goes to; another device of
    // the user cannot stop a transfer it is not part of.
    void cancel(const QString& originDeviceId) override;
    // Moves the window on, or sends again from the position asked for; only for a push whose
    // request carried "acks".
    void onAck(const HistorySyncAck& ack, const QString& originDeviceId) override;
    // The push itself, once allowed; completes after the done record was handed on.
    // acknowledged: the request carried "acks" (the window, the repeats and resends apply).
    Task<void> pushHistory(QString targetDeviceId, bool acknowledged = true);

    struct Run; // one push: where it is, what was acknowledged, where it can go back to

private:
    enum class Consent { allowed, declined, lapsed };
    Task<Consent> askUser(HistorySyncConsentQuestion question);
    // From the run's position to the end, then the done record.
    Task<void> pushFrom(std::shared_ptr<Run> run, HistoryTransitSend send);
    Task<void> pushChat(Run& run, HistoryTransitSend& send);
    Task<void> sendProgress(Run& run, HistoryTransitSend& send);
    // Until the window has room (or the run stops or goes back); throws when no answer comes.
    Task<void> waitForWindow(Run& run, HistoryTransitSend& send);
    void goBack(Run& run);

    Deps deps_;
    std::shared_ptr<Run> run_; // the latest push, kept after it completed
    TimerHandle trimLater_;
};
