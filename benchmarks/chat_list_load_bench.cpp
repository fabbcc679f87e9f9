// Conversation-list load over the per-user database, against the bare SQL it runs, as a ratio
// in one run: 2,000 cached conversations and 200,000 stored messages (100 per conversation,
// half of them from the peer, read mark in the middle). The list hydrates its rows from the
// cache and seeds them with unread counts, mention flags, last times and previews.
#include "app/core/db/app_database.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_notifier.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// The benchmark builds one database file in two steps: AppDatabase writes the cached
// conversations, then a raw SQLite connection adds messages and read marks. Each iteration reopens
// the file through AppDatabase, times the notifier's hydrate and seeding, checks the result, and
// then times bareLoad on the raw connection. Both sides read the same rows because chatIdOf, the
// user id "u1" and the time formula are shared by the fill, the cache rows and the queries.
constexpr int kMessagesPerChat = 100;
// Message m of conversation c is emitted at kBase + c * 1000 + m. Conversation 2 ends at kBase +
// 2099, before conversation 3 starts at kBase + 3000, so their times don't overlap while
// kMessagesPerChat stays within 1000.
constexpr int64_t kBase = 1'700'000'000'000;

// Zero-padded to five digits, so 7 gives chat-00007 and text order equals number order up to
// 99999.
QString chatIdOf(int i) { return QStringLiteral("chat-%1").arg(i, 5, 10, QChar('0')); }

void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "exec failed");
}

// Needs the tables to exist already, since it only inserts.
void fillMessages(sqlite3* db, int chats)
{
    // One transaction around the whole fill; without it SQLite would commit every insert
    // separately.
    exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    sqlite3_stmt* cursor = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chat_cursors (chat_id, last_emitted_at, last_read_emitted_at) VALUES (?, 0, ?)",
                       -1, &cursor, nullptr);
    for (int c = 0; c < chats; ++c) {
        const QByteArray chat = chatIdOf(c).toUtf8();
        const QByteArray peer = QStringLiteral("peer-%1").arg(c).toUtf8();
        for (int m = 0; m < kMessagesPerChat; ++m) {
            const QByteArray id = QStringLiteral("m-%1-%2").arg(c).arg(m).toUtf8();
            const QByteArray body = QStringLiteral(R"([{"kind":"text","text":"message %1 of %2"}])").arg(m).arg(c).toUtf8();
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, chat.constData(), int(chat.size()), SQLITE_TRANSIENT);
            // Odd messages come from the peer and even ones from "u1", so only the odd ones can
            // count as unread.
            if (m % 2) sqlite3_bind_text(insert, 3, peer.constData(), int(peer.size()), SQLITE_TRANSIENT);
            else sqlite3_bind_text(insert, 3, "u1", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, kBase + int64_t(c) * 1000 + m);
            sqlite3_bind_text(insert, 5, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            // A stepped statement must be reset before it can be bound and run again.
            sqlite3_reset(insert);
        }
        sqlite3_bind_text(cursor, 1, chat.constData(), int(chat.size()), SQLITE_TRANSIENT);
        // The mark equals the time of message 50. The unread query compares with a strict >, so
        // messages 51 to 99 lie after it, and 25 of those are odd.
        sqlite3_bind_int64(cursor, 2, kBase + int64_t(c) * 1000 + kMessagesPerChat / 2);
        sqlite3_step(cursor);
        sqlite3_reset(cursor);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(cursor);
    exec(db, "COMMIT");
}

std::vector<Chat> cachedChats(int chats)
{
    std::vector<Chat> rows;
    for (int c = 0; c < chats; ++c) {
        Chat chat;
        chat.id = chatIdOf(c);
        chat.title = QStringLiteral("Conversation %1").arg(c);
        chat.peer = ChatPeer{.id = QStringLiteral("peer-%1").arg(c), .nickname = "Peer", .avatarUrl = std::nullopt};
        // This is the time of the conversation's first message, so the cached order puts the
        // highest number first.
        chat.lastMessageEmittedAt = kBase + int64_t(c) * 1000;
        rows.push_back(chat);
    }
    return rows;
}

QString previewOf(const QString& body, const std::optional<QString>&)
{
    // With exceptions turned off, malformed JSON gives a discarded value, which fails the array
    // check below and yields an empty preview.
    const Json j = Json::parse(body.toStdString(), nullptr, false);
    if (!j.is_array() || j.empty() || !j[0].is_object()) return {};
    return json::read<QString>(j[0], "text", QString());
}

// Takes over the statement and finalizes it, so the caller must prepare a new one for each call.
int stepAll(sqlite3_stmt* stmt)
{
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Reading every column makes SQLite produce the values, as a real consumer would; stepping
        // alone would understate the bare cost.
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

// The statements of one hydrate and one seeding, in slices of 500 ids as the repository cuts them.
int bareLoad(sqlite3* db, int chats)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM chats ORDER BY last_message_emitted_at DESC, chat_id DESC", -1, &stmt, nullptr);
    int rows = stepAll(stmt);
    // The LEFT JOIN keeps conversations without a cursor row, and COALESCE then counts their
    // messages from 0.
    const char* unreadJoin = " FROM messages m LEFT JOIN chat_cursors c ON c.chat_id = m.chat_id"
                             " WHERE m.sender_id <> ? AND m.revoked = 0 AND m.emitted_at > COALESCE(c.last_read_emitted_at, 0)";
    for (int start = 0; start < chats; start += 500) {
        // The last slice may be shorter: 1200 conversations give 500, 500 and 200.
        const int n = std::min(500, chats - start);
        QString marks;
        for (int i = 0; i < n; ++i) marks += i ? ",?" : "?";
        // The binding code below goes by position in this list: the first two queries start with
        // the user id, and the second also ends with two patterns.
        const QStringList sqls{
            QString("SELECT m.chat_id AS chat_id, COUNT(*) AS unread") + unreadJoin + " AND m.chat_id IN (" + marks +
                ") GROUP BY m.chat_id",
            QString("SELECT DISTINCT m.chat_id AS chat_id") + unreadJoin + " AND m.chat_id IN (" + marks +
                ") AND m.mentions_json IS NOT NULL AND (m.mentions_json LIKE ? ESCAPE '\\' OR m.mentions_json LIKE ? "
                "ESCAPE '\\')",
            "SELECT chat_id, MAX(emitted_at) AS latest FROM messages WHERE chat_id IN (" + marks + ") GROUP BY chat_id",
            "SELECT chat_id, body_json, metadata_json FROM (SELECT chat_id, body_json, metadata_json, ROW_NUMBER() OVER "
            "(PARTITION BY chat_id ORDER BY emitted_at DESC, id DESC) AS rn FROM messages WHERE chat_id IN (" +
                marks + ")) WHERE rn = 1"};
        for (int q = 0; q < sqls.size(); ++q) {
            const QByteArray sql = sqls[q].toUtf8();
            sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
            // Running 1-based parameter index; the binds must follow the placeholders' order: user
            // id, conversation ids, patterns.
            int arg = 1;
            if (q < 2) sqlite3_bind_text(stmt, arg++, "u1", -1, SQLITE_STATIC);
            // Bound with SQLITE_STATIC, so SQLite keeps pointers into these arrays and they must
            // live until stepAll has finished.
            std::vector<QByteArray> ids;
            for (int i = 0; i < n; ++i) ids.push_back(chatIdOf(start + i).toUtf8());
            for (const QByteArray& id : ids) sqlite3_bind_text(stmt, arg++, id.constData(), int(id.size()), SQLITE_STATIC);
            if (q == 1) {
                // In LIKE an underscore matches any one character, so it is escaped to match
                // literally.
                sqlite3_bind_text(stmt, arg++, "%\"user\\_id\":\"u1\"%", -1, SQLITE_STATIC);
                sqlite3_bind_text(stmt, arg++, "%\"user\\_id\":\"all\"%", -1, SQLITE_STATIC);
            }
            rows += stepAll(stmt);
        }
    }
    return rows;
}

void BM_ChatListLoad(benchmark::State& state)
{
    ensureApp();
    const int chats = benchsupport::workload(static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return path; });
    // The tables must be there before the raw connection inserts into them.
    wait(db->select("SELECT 1"));
    {
        ChatListCacheRepository cache(*db);
        wait(cache.replaceAll(cachedChats(chats)));
    }
    wait(db->close());
    sqlite3* raw = nullptr;
    if (sqlite3_open(dir.filePath(AppDatabase::fileName).toUtf8().constData(), &raw) != SQLITE_OK)
        throw std::runtime_error("open failed");
    exec(raw, "PRAGMA journal_mode=WAL;");
    fillMessages(raw, chats);

    for (auto _ : state) {
        db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return path; });
        // Runs before the timer starts, which keeps the cost of the first query out of the list's
        // time.
        wait(db->select("SELECT 1"));
        ChatListDeps deps;
        deps.cursors = std::make_shared<ChatCursorRepository>(*db, previewOf);
        deps.cache = std::make_shared<ChatListCacheRepository>(*db);
        // Must be the id fillMessages gives the even messages; if those counted too, 49 would be
        // unread instead of 25.
        deps.ownUserId = [] { return QStringLiteral("u1"); };

        QElapsedTimer timer;
        timer.start();
        auto list = ChatListNotifier::create(deps);
        // Hydration finishes asynchronously, so events are processed until all the cached rows are
        // in the state.
        if (!benchsupport::spinUntil([&] { return list->state().items.size() == chats; }))
            throw std::runtime_error("hydrate did not finish");
        const QList<Chat> seeded = wait(list->seedUnread(list->state().items));
        const double listMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (seeded.size() != chats || seeded.front().unreadCount != 25 /* odd ones after the mark at 50 */ ||
            seeded.front().lastMessagePreview.isEmpty())
            throw std::runtime_error("wrong seeding");

        timer.restart();
        benchmark::DoNotOptimize(bareLoad(raw, chats));
        const double bareMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

        // The notifier and the repositories, which were built on *db, are released before the
        // database closes.
        list.reset();
        deps = {};
        wait(db->close());
        // Manual time is given in seconds, and only the list's share is reported; the bare time
        // appears just in the counters.
        state.SetIterationTime(listMs / 1e3);
        state.counters["list_ms"] = listMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["ratio"] = listMs / bareMs;
    }
    sqlite3_close(raw);
}
BENCHMARK(BM_ChatListLoad)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
