#pragma once
// Catches up what the service kept while this client was away: dispatches the items of each
// "offline.batch" one after another, skipping messages already handled, and answers each batch
// once with "offline.ack" when every item in it came to a durable end. A message id counts as
// handled once its frame has been recorded for acknowledgement, so a frame whose storing failed
// is taken from the next batch; an item whose message is being handled meanwhile waits for that
// handling to end. An item may settle after its handler returned (its store waits for the rest
// of the batch): the batch then asks for the flush and waits for every such item before it
// counts outcomes, and the item stays "being handled" until it settled.
//
//   OfflineSyncNotifier sync(dispatch, onDone, send, recordSkipped);
//   co_await sync.observeLive(frame);   // every live frame
//   co_await sync.onBatch(batchFrame);  // "offline.batch"
//   sync.noteRecorded(frame);           // whenever a frame is recorded for acknowledgement

#include "app/core/models/envelope.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class OfflineSyncNotifier {
public:
    static constexpr size_t seenCap = 5000;
    using Dispatch = std::function<Task<void>(Envelope envelope)>;
    using Send = std::function<void(const Envelope& envelope)>;
    using Record = std::function<void(const Envelope& envelope)>;
    // Where a batch item can be quarantined: its batch (with the connection it came on) and
    // its position, since batch items carry no delivery number of their own.
    struct ItemKey {
        int64_t batchId = 0;
        int64_t position = 0;
    };

    // recordSkipped: an item skipped as already handled, so that a new connection's position
    // can still pass it.
    OfflineSyncNotifier(Dispatch dispatch, std::function<void()> onDone, Send send, Record recordSkipped = {});
    ~OfflineSyncNotifier();
    OfflineSyncNotifier(const OfflineSyncNotifier&) = delete;
    OfflineSyncNotifier& operator=(const OfflineSyncNotifier&) = delete;

    // json::JsonTypeError (nothing dispatched, no "offline.ack") when "batch_id" or "items" is
    // missing or of the wrong type. An item that does not read as an envelope is skipped with a
    // warning: it would stop every later delivery of the batch at the same place. Yields false
    // when the batch was left unanswered (an item neither stored nor quarantined): the service
    // sends nothing more until it is asked again.
    Task<bool> onBatch(Envelope batch);
    // Live frames are never skipped.
    Task<void> observeLive(Envelope envelope) { return observe(std::move(envelope)); }
    void onDone();

    // The frame's effect is durable: its message id is not taken from a batch again.
    void noteRecorded(const Envelope& envelope);
    // The same with the payload's "message_id" already read (empty when none): a batch's outcomes
    // come long after its items were read, when their trees are no longer in the cache.
    void noteRecorded(const Envelope& envelope, const QString& messageId);
    // The batch item being handled whose frame this is, if any.
    std::optional<ItemKey> itemKeyFor(const Envelope& envelope) const;
    // The frame is the batch item being handled (messageId: its payload's "message_id") and its
    // outcome comes later: its key, and the completer its batch waits for before counting it;
    // none (nothing kept, nothing made) for any other frame.
    struct LaterItem {
        ItemKey key;
        Completer<void> settled;
    };
    std::optional<LaterItem> settleItemLater(const Envelope& envelope, const QString& messageId);
    // Asked for once a batch's items are dispatched, before it waits for the ones settling later.
    void setFlush(std::function<void()> flush) { flush_ = std::move(flush); }
    // Items of kinds that are stored (or, for a recall, applied) must be recorded before their
    // batch is acknowledged.
    static bool mustBeRecorded(const QString& event);
    bool seen(const QString& messageId) const { return seen_.contains(messageId); }
    // A batch item of this message waits for the frame of it being handled now, and takes the
    // message up again when that frame ends unrecorded.
    bool awaitedByBatch(const QString& messageId) const
    {
        const auto it = handling_.constFind(messageId);
        return it != handling_.cend() && it->done.has_value();
    }
    // Another account signed in: what one account handled says nothing about the next.
    void forgetSeen();

private:
    // By reference: the frame is handed on before the first wait, so the task keeps no copy of
    // it (every live frame passes here).
    Task<void> observe(Envelope&& envelope);
    struct CurrentItem {
        ItemKey key;
        QString messageId;
        QString traceId;
        QString event;
        bool recorded = false;
        bool matches(const Envelope& envelope) const;
        // id: the envelope's payload "message_id" (empty when none).
        bool matches(const Envelope& envelope, const QString& id) const;
    };

    struct Settling {
        std::shared_ptr<CurrentItem> item;
        Completer<void> settled;
        bool recordRequired = false;
    };
    // One running batch: the item it is dispatching now and those whose outcome is still to come.
    struct Run {
        std::shared_ptr<CurrentItem> current;
        std::optional<Completer<void>> currentSettles;
        std::vector<Settling> settling;
        QHash<QString, std::shared_ptr<CurrentItem>> settlingById;
    };

    // Asks for the flush, waits for every item of the run settling later and lets them go;
    // yields how many required items ended neither recorded nor quarantined, -1 when this is gone.
    Task<int> settle(std::shared_ptr<Run> run);
    void markSeen(const QString& messageId);
    void enter(const QString& messageId);
    void leave(const QString& messageId);

    Dispatch dispatch_;
    std::function<void()> onDone_;
    Send send_;
    Record recordSkipped_;
    std::function<void()> flush_;
    std::vector<std::shared_ptr<Run>> runs_;
    QSet<QString> seen_;
    std::deque<QString> seenOrder_;
    // A message id whose frame is being handled right now, live or from a batch. A batch item
    // with that id waits for it and is then skipped only when that frame was recorded.
    struct Handling {
        int count = 0;
        // Made for the first waiter only: most ids are handled once and waited for by none.
        std::optional<Completer<void>> done;
    };
    QHash<QString, Handling> handling_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
