// The per-user database against bare SQLite, each as a ratio in one run:
// - storing 10,000 incoming messages one upsert at a time through the worker, against bare
//   prepared inserts of the same rows on the calling thread;
// - the newest page of 50 from a conversation of 100,000 messages, typed rows through the
//   worker, against the bare indexed query; hop_us is the worker's round trip for a statement
//   that reads nothing, the share of a page that is the thread hop.
#include "app/core/db/app_database.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

std::unique_ptr<AppDatabase> openIn(const QString& dir)
{
    auto db = AppDatabase::inDirectory([dir]() -> Task<QString> { co_return dir; });
    wait(db->select("SELECT 1"));
    return db;
}

// A plain connection with the pragmas of the application.
sqlite3* bareConnection(const QString& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    return db;
}

QString body(int i)
{
    return QStringLiteral(R"([{"kind":"text","text":"incoming message number %1"}])").arg(i);
}

MessagesCompanion incoming(int i)
{
    MessagesCompanion c = MessagesCompanion::insert(QStringLiteral("m%1").arg(i), "c1", "u2", 1'700'000'000'000 + i, body(i));
    c.senderDisplayName = std::optional<QString>("Peer");
    c.metadataJson = std::optional<QString>();
    return c;
}

Task<void> storeOneByOne(AppDatabase& db, int count)
{
    for (int i = 0; i < count; ++i) co_await db.messages().insertOnConflictUpdate(incoming(i));
}

void bareInserts(sqlite3* db, int count)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, body_json) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    for (int i = 0; i < count; ++i) {
        QByteArray id = QStringLiteral("m%1").arg(i).toUtf8();
        QByteArray text = body(i).toUtf8();
        sqlite3_bind_text(stmt, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, "c1", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, "u2", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "Peer", -1, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 5, 1'700'000'000'000 + i);
        sqlite3_bind_text(stmt, 6, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

void BM_StoreIncomingMessages(benchmark::State& state)
{
    ensureApp();
    const int kCount = benchsupport::workload(10'000); // one disk flush each
    for (auto _ : state) {
        QTemporaryDir viaWorker, bare;
        auto db = openIn(viaWorker.path());
        QElapsedTimer timer;
        timer.start();
        wait(storeOneByOne(*db, kCount));
        const double workerMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        wait(db->close());

        auto schema = openIn(bare.path()); // the same schema, then closed: the bare side writes alone
        wait(schema->close());
        sqlite3* raw = bareConnection(bare.filePath("messages.sqlite"));
        timer.restart();
        bareInserts(raw, kCount);
        const double bareMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        sqlite3_close(raw);

        state.SetIterationTime(workerMs / 1e3);
        state.counters["worker_ms"] = workerMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["ratio"] = workerMs / bareMs;
    }
}
BENCHMARK(BM_StoreIncomingMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void fillConversation(const QString& file, int count)
{
    sqlite3* raw = bareConnection(file);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    bareInserts(raw, count);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

int bareNewestPage(sqlite3* db)
{
    static const char* sql = "SELECT * FROM messages WHERE chat_id = ? ORDER BY emitted_at DESC, id DESC LIMIT 50";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "c1", -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

Task<void> newestPages(AppDatabase& db, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        sqltable::Query newest;
        newest.where = MessagesTable::chatId.eq("c1");
        newest.orderBy = {MessagesTable::emittedAt.desc(), MessagesTable::id.desc()};
        newest.limit = 50;
        auto page = co_await db.messages().select(std::move(newest));
        if (page.size() != 50) throw std::runtime_error("short page");
    }
}

// The worker's round trip alone: a statement that reads nothing.
Task<void> emptyReads(AppDatabase& db, int rounds)
{
    for (int i = 0; i < rounds; ++i) co_await db.select("SELECT 1 WHERE 0");
}

void BM_NewestPageOf100k(benchmark::State& state)
{
    ensureApp();
    constexpr int kRounds = 200;
    QTemporaryDir dir;
    {
        auto schema = openIn(dir.path());
        wait(schema->close());
    }
    fillConversation(dir.filePath("messages.sqlite"), benchsupport::workload(100'000));
    auto db = openIn(dir.path());
    sqlite3* raw = bareConnection(dir.filePath("messages.sqlite"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // One wait for all rounds: the pages follow each other as a conversation's reads do, and
        // the benchmark's own nested event loop is not timed once per page.
        wait(newestPages(*db, kRounds));
        const double workerUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / kRounds;
        timer.restart();
        wait(emptyReads(*db, kRounds));
        const double hopUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / kRounds;
        timer.restart();
        for (int i = 0; i < kRounds; ++i)
            if (bareNewestPage(raw) != 50) throw std::runtime_error("short page");
        const double bareUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / kRounds;

        state.SetIterationTime(workerUs / 1e6);
        state.counters["worker_us"] = workerUs;
        state.counters["bare_us"] = bareUs;
        state.counters["ratio"] = workerUs / bareUs;
        state.counters["hop_us"] = hopUs;
    }
    sqlite3_close(raw);
    wait(db->close());
}
BENCHMARK(BM_NewestPageOf100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
