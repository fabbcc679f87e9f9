/*
 * Answers whether a message was recalled from a set of ids filled by one background load of the
 * table. The first caller of ensureIndex starts the load, and later callers share the same index
 * and wait on its `ready`. Inserts go to the table first and then to the set, if there is one.
 */
#include "app/core/db/caches/recall_tombstone_repository.h"

#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {
constexpr Logger tombstoneLog{"db.recall_tombstones"};
}

struct RecallTombstoneRepository::Index {
    Completer<void> ready;
    bool failed = false;
    QSet<QString> ids;
};

std::shared_ptr<RecallTombstoneRepository::Index> RecallTombstoneRepository::ensureIndex()
{
    // Callers that waited on the failed load keep their own pointer to the old index; only new
    // callers get a fresh one.
    if (index_ && index_->failed) index_.reset();
    if (!index_) {
        index_ = std::make_shared<Index>();
        fireAndForget("db.recall_tombstones.load", load(db_, index_));
    }
    return index_;
}

Task<void> RecallTombstoneRepository::load(SqlExecutor* db, std::shared_ptr<Index> index)
{
    try {
        auto rows = co_await TableRef<RecallTombstonesTable>(*db).select();
        for (const auto& row : rows) index->ids.insert(row.messageId);
    } catch (const std::exception& e) {
        tombstoneLog.e("tombstone index load failed — treating as empty", e);
        index->failed = true;
    }
    // Completes after a failure too, otherwise each waiting contains call would hang. `failed` is
    // set before this, so whoever resumes sees the final state.
    index->ready.complete();
}

Task<void> RecallTombstoneRepository::insert(QString chatId, QString messageId)
{
    if (messageId.isEmpty()) co_return;
    RecallTombstonesCompanion c;
    c.messageId = messageId;
    c.chatId = chatId;
    c.createdAt = Clock::current().nowMs();
    co_await TableRef<RecallTombstonesTable>(*db_).insertOnConflictUpdate(std::move(c));
    // A load still running may have read the table before this row: add the id to its set.
    // Without an index the later load reads the row itself.
    if (index_) index_->ids.insert(messageId);
}

void RecallTombstoneRepository::noteInserted(const QString& messageId)
{
    // Call it only after the commit: an id noted for a transaction that rolls back would be
    // reported as recalled without having a row.
    if (index_ && !messageId.isEmpty()) index_->ids.insert(messageId);
}

std::optional<bool> RecallTombstoneRepository::containsNow(const QString& messageId) const
{
    if (messageId.isEmpty()) return false;
    // A failed index gives no answer here, which sends the caller to contains and so to a new
    // load.
    if (!index_ || index_->failed || !index_->ready.isCompleted()) return std::nullopt;
    return index_->ids.contains(messageId);
}

Task<bool> RecallTombstoneRepository::contains(QString messageId)
{
    if (messageId.isEmpty()) co_return false;
    auto index = ensureIndex();
    co_await index->ready.future();
    co_return index->ids.contains(messageId);
}
