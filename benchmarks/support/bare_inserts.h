#pragma once
// The floor the message-storing benchmarks compare against: the same message rows written into a
// fresh database with plain INSERT statements, a thousand to a transaction, nothing else.
//
//   const double ms = benchsupport::bareBatchedInsertsMs(*fresh, rows);

#include "app/core/db/app_database.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace benchsupport {

inline double bareBatchedInsertsMs(AppDatabase& db, const std::vector<MessageRow>& rows)
{
    QElapsedTimer t;
    t.start();
    for (size_t at = 0; at < rows.size(); at += 1000) {
        std::vector<SqlStatement> batch;
        for (size_t i = at; i < std::min(rows.size(), at + 1000); ++i) {
            const MessageRow& r = rows[i];
            batch.push_back({"INSERT OR REPLACE INTO messages (id, chat_id, sender_id, emitted_at, mode, body_json, metadata_json) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {r.id, r.chatId, r.senderId, r.emittedAt, r.mode, r.bodyJson,
                              r.metadataJson ? SqlValue(*r.metadataJson) : SqlValue()}});
        }
        wait(db.batch(std::move(batch)));
    }
    return t.nsecsElapsed() / 1e6;
}

} // namespace benchsupport
