#include "app/features/history_sync/logic/history_sync_pusher.h"

#include "app/features/history_sync/data/history_sync_rows.h"
#include "platform/async/completer.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"
#include "platform/process/free_memory.h"
#include "platform/time/clock.h"

#include <exception>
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
    HistorySyncConsentQuestion question{*asking, plaintext};
    const Consent consent = co_await askUser(std::move(question));
    if (consent != Consent::allowed) {
        HistorySyncDone refused{0, HistorySyncDone::EndReason::error,
                                QString::fromUtf8(consent == Consent::declined ? kHistoryDeclinedText : kHistoryLapsedText)};
        HistoryTransitSend send = deps_.newSender();
        co_await send(refused.toJson(), originDeviceId);
        co_return;
    }
    co_await pushHistory(originDeviceId);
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

void LocalHistoryPusher::cancel(const QString& originDeviceId)
{
    if (!target_ || *target_ != originDeviceId) {
        pushLog.w("history cancel from device " + originDeviceId + ", which no push goes to — ignoring");
        return;
    }
    cancelled_ = true;
}

Task<void> LocalHistoryPusher::pushHistory(QString targetDeviceId)
{
    cancelled_ = false;
    target_ = targetDeviceId;
    HistoryTransitSend send = deps_.newSender();
    const std::vector<QString> chats = co_await loadHistoryChatIds(*deps_.db);
    const int64_t total = co_await countHistoryMessages(*deps_.db);
    int64_t pushed = 0;
    for (const QString& chatId : chats) {
        if (cancelled_) break;
        co_await pushChat(chatId, targetDeviceId, send, total, pushed);
    }
    const auto reason = cancelled_ ? HistorySyncDone::EndReason::cancelled : HistorySyncDone::EndReason::complete;
    target_.reset(); // a push that failed half-way keeps it until the next one starts: harmless
    const HistorySyncDone done{pushed, reason, std::nullopt};
    co_await send(done.toJson(), targetDeviceId);
    // The pages of the push's records and envelopes, and again once the connection has written
    // what it still holds.
    returnFreeMemory();
    trimLater_ = Clock::current().schedule(kPushTrimAgainMs, [] { returnFreeMemory(); });
}

Task<void> LocalHistoryPusher::pushChat(const QString& chatId, const QString& target, HistoryTransitSend& send,
                                        int64_t total, int64_t& pushed)
{
    HistorySyncDao& cursors = *deps_.cursors;
    co_await cursors.upsertCursor(chatId, QStringLiteral("pushing"), target);
    // The chat is read a page at a time, so a long chat never sits in memory whole.
    const int64_t rowCount = co_await countHistoryRows(*deps_.db, chatId);
    int64_t count = 0;
    // The cursor is written at each progress step and when the chat stops, not after every
    // message: nothing reads it in between, and the rows it ends with are the same.
    std::optional<HistorySyncDao::CursorProgress> unwritten;
    const auto writeCursor = [&]() -> Task<void> {
        if (!unwritten) co_return;
        const HistorySyncDao::CursorProgress progress = *std::exchange(unwritten, std::nullopt);
        co_await cursors.upsertCursor(chatId, QStringLiteral("pushing"), target, progress);
    };
    // Each page is read and turned into records while the one before it goes out.
    std::optional<Task<PushPage>> next;
    next.emplace(loadPushPage(deps_.db, chatId, std::nullopt));
    std::exception_ptr failed;
    try {
        while (next && !cancelled_) {
            Task<PushPage> reading = std::move(*next);
            next.reset();
            PushPage page = co_await std::move(reading);
            if (static_cast<int64_t>(page.rows.size()) == kHistoryRowsPerPage) {
                HistoryRowCursor after{page.rows.back().emittedAt, page.rows.back().id};
                next.emplace(loadPushPage(deps_.db, chatId, std::move(after)));
            }
            for (size_t i = 0; i < page.rows.size(); ++i) {
                if (cancelled_) break;
                const MessageRow& row = page.rows[i];
                const std::optional<bool> known = deps_.tombstones->containsNow(row.id);
                if (known ? *known : co_await deps_.tombstones->contains(row.id)) continue;
                if (page.records[i].error) std::rethrow_exception(page.records[i].error);
                co_await send(std::move(page.records[i].record), target);
                ++pushed;
                ++count;
                unwritten = HistorySyncDao::CursorProgress{count, rowCount, row.id, row.emittedAt};
                if (pushed % kHistoryProgressInterval == 0) {
                    const HistorySyncProgress progress{pushed, total, chatId};
                    co_await send(progress.toJson(), target);
                    co_await writeCursor();
                }
            }
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // A page read ahead is finished before the push goes on or ends: the database outlives it.
    if (next) {
        try {
            co_await std::move(*next);
        } catch (...) {
        }
    }
    if (failed) std::rethrow_exception(failed);
    co_await writeCursor();
    if (cancelled_) co_return;
    const HistorySyncDao::CursorProgress finished{.pushedCount = count};
    co_await cursors.upsertCursor(chatId, QStringLiteral("done"), target, finished);
}
