#pragma once
// Every recalled message id (`recall_tombstones`), so that a recalled message reaching this
// client again is dropped. Membership is answered from memory after one load of the table.
//
//   const bool recalled = co_await tombstones.contains(messageId); // named: see platform/async/task.h
//   if (recalled) co_return; // drop the frame

#include "app/core/db/caches/repository_provider.h"

#include <QSet>

#include <optional>

class RecallTombstoneRepository {
public:
    // The database or a caller's transaction (the recall purge).
    explicit RecallTombstoneRepository(SqlExecutor& db) : db_(&db) {}

    // Nothing for an empty message id; a second insert overwrites chat id and time.
    Task<void> insert(QString chatId, QString messageId);
    // The row was written through a caller's transaction that has committed.
    void noteInserted(const QString& messageId);
    // False for an empty id without loading anything.
    Task<bool> contains(QString messageId);
    // The answer when it needs no wait (empty id, or the index loaded), else none: a caller
    // asking for every incoming message spares itself the coroutine.
    std::optional<bool> containsNow(const QString& messageId) const;
    // Starts the load unless the index is loaded or loading: a caller about to ask about many
    // messages queues it ahead of its own reads instead of behind them.
    void preload() { (void)ensureIndex(); }

private:
    struct Index;
    // The loaded (or loading) index; a failed load is dropped so the next use loads again.
    std::shared_ptr<Index> ensureIndex();
    static Task<void> load(SqlExecutor* db, std::shared_ptr<Index> index);

    SqlExecutor* db_;
    std::shared_ptr<Index> index_;
};

inline const Provider<std::shared_ptr<RecallTombstoneRepository>> recallTombstoneRepositoryProvider{
    "recallTombstoneRepository", [](Ref& ref) { return repositoryOverOpenDatabase<RecallTombstoneRepository>(ref); }};
