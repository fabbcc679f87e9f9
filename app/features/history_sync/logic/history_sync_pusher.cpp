#include "app/features/history_sync/logic/history_sync_pusher.h"

#include "app/features/history_sync/data/history_sync_rows.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"
#include "platform/process/free_memory.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr Logger pushLog{"history_sync.source"};

struct PushRecord {
    Json record;
    std::exception_ptr error; // the row does not form a record
};

struct PushPage {
    std::vector<MessageRow> rows;
    std::vector<PushRecord> records; // records[i] is rows[i]'s
};

// A page of the chat's rows and their records, the records made on a worker.
Task<PushPage> loadPushPage(std::shared_ptr<AppDatabase> db, QString chatId, std::optional<HistoryRowCursor> after)
{
    std::vector<MessageRow> rows = co_await loadHistoryRows(*db, std::move(chatId), std::move(after));
    Task<PushPage> mapped = runOnWorker([rows = std::move(rows)]() mutable {
        PushPage page;
        page.records.resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            try {
                page.records[i].record = std::move(historySyncMessageFromRow(rows[i], ArchivedMedia::strip).payload);
            } catch (...) {
                page.records[i].error = std::current_exception();
            }
        }
        page.rows = std::move(rows);
        return page;
    });
    co_return co_await std::move(mapped);
}

} // namespace

Task<void> LocalHistoryPusher::onRequest(HistorySyncRequest request, QString originDeviceId)
{
    // Everything goes back to the named device: it must be the one that asked, and the user's.
    if (request.requesterDeviceId != originDeviceId) {
        pushLog.w("history request for device " + request.requesterDeviceId + " came from device " + originDeviceId +
                  " — ignoring");
        co_return;
    }
    std::optional<DeviceListItem> asking;
    const QList<DeviceListItem> devices = co_await deps_.ownDevices();
    for (const DeviceListItem& d : devices)
        if (d.deviceId == originDeviceId && !d.isCurrent) asking = d;
    if (!asking) {
        pushLog.w("history request from device " + originDeviceId + ", which is not one of the user's — ignoring");
        co_return;
    }
    bool plaintext = true;
    if (deps_.encryptionOn) plaintext = !co_await deps_.encryptionOn();
    const HistorySyncConsentQuestion question{*asking, plaintext};
    const Consent consent = co_await askUser(question);
    if (consent != Consent::allowed) {
        HistorySyncDone refused{0, HistorySyncDone::EndReason::error,
                                QString::fromUtf8(consent == Consent::declined ? kHistoryDeclinedText : kHistoryLapsedText)};
        HistoryTransitSend send = deps_.newSender();
        co_await send(refused.toJson(), originDeviceId);
        co_return;
    }
    co_await pushHistory(originDeviceId, request.acks);
}

Task<LocalHistoryPusher::Consent> LocalHistoryPusher::askUser(HistorySyncConsentQuestion question)
{
    if (!deps_.ask) co_return Consent::declined;
    Completer<Consent> answered;
    std::function<void()> takeDown =
        deps_.ask(std::move(question), [answered](bool allowed) mutable { answered.complete(allowed ? Consent::allowed : Consent::declined); });
    TimerHandle lapse = Clock::current().schedule(kHistoryConsentLapseMs, [answered]() mutable { answered.complete(Consent::lapsed); });
    const Consent consent = co_await answered.future();
    if (consent == Consent::lapsed && takeDown) takeDown();
    co_return consent;
}

struct LocalHistoryPusher::Run {
    struct Position {
        int64_t pushed = 0;
        size_t chat = 0;                       // index into chats
        std::optional<HistoryRowCursor> after; // the chat's last row sent
        int64_t chatCount = 0;                 // messages of that chat sent
    };
    QString target;
    bool acknowledged = true; // the asking device sends acknowledgements
    std::vector<QString> chats;
    int64_t total = 0;
    Position at;
    int64_t lastProgress = -1;
    int64_t acked = 0;
    uint64_t answers = 0; // acknowledgements taken: a wait tells an answer from its timer
    // The positions of the progress records sent since the last acknowledged one.
    std::deque<Position> checkpoints;
    std::optional<int64_t> goBackTo;
    bool cancelled = false;
    bool superseded = false;
    bool running = true;
    bool completed = false;
    std::optional<Completer<void>> wake;

    bool stopped() const { return cancelled || superseded; }
    void nudge()
    {
        if (!wake) return;
        Completer<void> w = *std::exchange(wake, std::nullopt);
        w.complete();
    }
};

void LocalHistoryPusher::cancel(const QString& originDeviceId)
{
    if (!run_ || !run_->running || run_->target != originDeviceId) {
        pushLog.w("history cancel from device " + originDeviceId + ", which no push goes to — ignoring");
        return;
    }
    run_->cancelled = true;
    run_->nudge();
}

void LocalHistoryPusher::onAck(const HistorySyncAck& ack, const QString& originDeviceId)
{
    // A peer that did not say it acknowledges gets no window and no resend.
    if (!run_ || run_->target != originDeviceId || run_->stopped() || !run_->acknowledged) return;
    Run& run = *run_;
    ++run.answers;
    if (ack.received > run.acked) {
        run.acked = ack.received;
        while (run.checkpoints.size() >= 2 && run.checkpoints[1].pushed <= run.acked) run.checkpoints.pop_front();
    }
    if (ack.resendFrom) {
        pushLog.w("history push to device " + originDeviceId + ": sending again from message " +
                  QString::number(*ack.resendFrom));
        run.goBackTo = *ack.resendFrom;
        // A completed push is taken up again; a running one goes back at its next message.
        if (run.completed) {
            run.completed = false;
            run.running = true;
            if (std::shared_ptr<LocalHistoryPusher> self = weak_from_this().lock())
                fireAndForget("history_sync.resend", self->pushFrom(run_, deps_.newSender()));
        }
    }
    run.nudge();
}

Task<void> LocalHistoryPusher::pushHistory(QString targetDeviceId, bool acknowledged)
{
    if (run_) {
        run_->superseded = true;
        run_->nudge();
    }
    auto run = std::make_shared<Run>();
    run->target = targetDeviceId;
    run->acknowledged = acknowledged;
    run_ = run;
    HistoryTransitSend send = deps_.newSender();
    run->chats = co_await loadHistoryChatIds(*deps_.db);
    run->total = co_await countHistoryMessages(*deps_.db);
    run->checkpoints.push_back(run->at);
    co_await pushFrom(std::move(run), std::move(send));
}

Task<void> LocalHistoryPusher::pushFrom(std::shared_ptr<Run> run, HistoryTransitSend send)
{
    std::shared_ptr<LocalHistoryPusher> keep = weak_from_this().lock(); // a resumed push outlives its caller
    for (;;) {
        run->running = true;
        std::exception_ptr failed;
        try {
            for (;;) {
                if (run->goBackTo && !run->stopped()) {
                    goBack(*run);
                    co_await sendProgress(*run, send);
                }
                while (run->at.chat < run->chats.size() && !run->stopped() && !run->goBackTo) {
                    co_await pushChat(*run, send);
                    if (run->stopped() || run->goBackTo) break;
                    ++run->at.chat;
                    run->at.after.reset();
                    run->at.chatCount = 0;
                }
                if (run->stopped() || !run->goBackTo) break;
            }
        } catch (...) {
            failed = std::current_exception();
        }
        run->running = false; // a push that failed half-way is not taken up again
        if (failed) std::rethrow_exception(failed);
        if (run->superseded) co_return; // the newer push answers
        const auto reason = run->cancelled ? HistorySyncDone::EndReason::cancelled : HistorySyncDone::EndReason::complete;
        Json done = HistorySyncDone{run->at.pushed, reason, std::nullopt}.toJson();
        co_await send(std::move(done), run->target);
        // Asked to go back while the done record went out: from there again, and another one.
        if (run->cancelled || run->superseded || !run->goBackTo) {
            run->completed = !run->stopped();
            break;
        }
    }
    // The pages of the push's records and envelopes, and again once the connection has written
    // what it still holds.
    returnFreeMemory();
    trimLater_ = Clock::current().schedule(kPushTrimAgainMs, [] { returnFreeMemory(); });
}

void LocalHistoryPusher::goBack(Run& run)
{
    const int64_t to = *std::exchange(run.goBackTo, std::nullopt);
    // The latest progress position at or before it; the messages after it go again.
    while (!run.checkpoints.empty() && run.checkpoints.back().pushed > to) run.checkpoints.pop_back();
    if (run.checkpoints.empty()) run.checkpoints.push_back(Run::Position{}); // from the start
    run.at = run.checkpoints.back();
}

Task<void> LocalHistoryPusher::sendProgress(Run& run, HistoryTransitSend& send)
{
    std::optional<QString> chatId;
    if (!run.chats.empty()) chatId = run.chats[std::min(run.at.chat, run.chats.size() - 1)];
    Json record = HistorySyncProgress{run.at.pushed, run.total, chatId}.toJson();
    run.lastProgress = run.at.pushed;
    // Kept only where a resend can come, and no acknowledgement would ever trim them otherwise.
    if (run.acknowledged && (run.checkpoints.empty() || run.checkpoints.back().pushed != run.at.pushed))
        run.checkpoints.push_back(run.at);
    co_await send(std::move(record), run.target);
}

Task<void> LocalHistoryPusher::waitForWindow(Run& run, HistoryTransitSend& send)
{
    int probes = 0;
    while (!run.stopped() && !run.goBackTo && run.at.pushed - run.acked >= kHistoryPushWindow) {
        const uint64_t answers = run.answers;
        Completer<void> woken;
        run.wake = woken;
        TimerHandle probe = Clock::current().schedule(kHistoryProbeMs, [woken]() mutable { woken.complete(); });
        Task<void> waiting = woken.future();
        co_await std::move(waiting);
        run.wake.reset();
        if (run.answers != answers) {
            probes = 0;
            continue;
        }
        if (run.stopped() || run.goBackTo) break;
        if (++probes > kHistoryProbesAtMost)
            throw std::runtime_error("history push to device " + run.target.toStdString() + ": no acknowledgement");
        // A progress record repeated asks for an answer at once (and tells whether a stretch is missing).
        if (run.lastProgress != run.at.pushed) co_await sendProgress(run, send);
        co_await sendProgress(run, send);
    }
}

Task<void> LocalHistoryPusher::pushChat(Run& run, HistoryTransitSend& send)
{
    HistorySyncDao& cursors = *deps_.cursors;
    const QString chatId = run.chats[run.at.chat];
    const QString target = run.target;
    co_await cursors.upsertCursor(chatId, QStringLiteral("pushing"), target);
    // The chat is read a page at a time, so a long chat never sits in memory whole.
    const int64_t rowCount = co_await countHistoryRows(*deps_.db, chatId);
    // The cursor is written every kHistoryCursorInterval messages and when the chat stops, not at
    // every progress step: nothing reads it in between, the rows it ends with are the same, and
    // each write is a commit that waits for the disk.
    // A progress step's write goes on while the messages after it go out; the next one waits for it.
    std::optional<HistorySyncDao::CursorProgress> unwritten;
    std::optional<Task<void>> cursorWriting;
    const auto cursorWritten = [&]() -> Task<void> {
        if (!cursorWriting) co_return;
        Task<void> writing = std::move(*cursorWriting);
        cursorWriting.reset();
        co_await std::move(writing);
    };
    const auto writeCursor = [&]() -> Task<void> {
        co_await cursorWritten();
        if (!unwritten) co_return;
        const HistorySyncDao::CursorProgress progress = *std::exchange(unwritten, std::nullopt);
        cursorWriting.emplace(cursors.upsertCursor(chatId, QStringLiteral("pushing"), target, progress));
    };
    const auto goesOn = [&run] { return !run.stopped() && !run.goBackTo; };
    // Each page is read and turned into records while the one before it goes out.
    std::optional<Task<PushPage>> next;
    next.emplace(loadPushPage(deps_.db, chatId, run.at.after));
    std::exception_ptr failed;
    try {
        while (next && goesOn()) {
            Task<PushPage> reading = std::move(*next);
            next.reset();
            PushPage page = co_await std::move(reading);
            if (static_cast<int64_t>(page.rows.size()) == kHistoryRowsPerPage) {
                HistoryRowCursor after{page.rows.back().emittedAt, page.rows.back().id};
                next.emplace(loadPushPage(deps_.db, chatId, std::move(after)));
            }
            for (size_t i = 0; i < page.rows.size() && goesOn(); ++i) {
                const MessageRow& row = page.rows[i];
                const std::optional<bool> known = deps_.tombstones->containsNow(row.id);
                if (known ? *known : co_await deps_.tombstones->contains(row.id)) continue;
                if (page.records[i].error) std::rethrow_exception(page.records[i].error);
                if (run.acknowledged && run.at.pushed - run.acked >= kHistoryPushWindow) {
                    co_await waitForWindow(run, send);
                    if (!goesOn()) break;
                }
                co_await send(std::move(page.records[i].record), target);
                ++run.at.pushed;
                ++run.at.chatCount;
                run.at.after = HistoryRowCursor{row.emittedAt, row.id};
                unwritten = HistorySyncDao::CursorProgress{run.at.chatCount, rowCount, row.id, row.emittedAt};
                if (run.at.pushed % kHistoryProgressInterval == 0) {
                    co_await sendProgress(run, send);
                    if (run.at.pushed % kHistoryCursorInterval == 0) co_await writeCursor();
                }
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // A page read ahead and a cursor write are finished before the push goes on or ends: the
    // database outlives them.
    if (next) {
        try {
            co_await std::move(*next);
        } catch (...) {
        }
    }
    if (failed) {
        try {
            co_await cursorWritten();
        } catch (...) {
        }
        std::rethrow_exception(failed);
    }
    co_await writeCursor();
    co_await cursorWritten();
    if (goesOn()) {
        const HistorySyncDao::CursorProgress finished{.pushedCount = run.at.chatCount};
        co_await cursors.upsertCursor(chatId, QStringLiteral("done"), target, finished);
    }
}
