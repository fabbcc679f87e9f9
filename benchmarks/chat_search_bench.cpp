// One search keystroke of the conversation list against the bare SQL it runs, as a ratio in one
// run: 2,000 conversations and 200,000 stored messages (100 per conversation). The keystroke
// matches the titles, searches the stored messages with case folding in every script and
// classifies the hits; the bare side is the same statement with SQLite's plain LIKE.
#include "app/core/db/app_database.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/chat_search_results.h"
#include "benchmarks/support/bench_loop.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// The hit count rests on this number. fillSearchMessages puts the searched word where m % 100 ==
// 7, so 100 messages give each conversation exactly one match; 200 would give two, and fewer than
// 8 none.
constexpr int kSearchMessagesPerChat = 100;

// Turns a failed statement into an exception carrying SQLite's message, so a setup that went wrong
// ends the run instead of being measured.
void searchExec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) throw std::runtime_error(err ? err : "exec failed");
}

// Fills the table through one prepared statement that is bound, stepped and reset for each row.
// The messages table has to exist already, so the database must have been opened through
// AppDatabase before this is called.
void fillSearchMessages(sqlite3* db, int chats)
{
    // One transaction around all the inserts. Without it SQLite would commit after every row,
    // which makes the fill far slower.
    searchExec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    for (int c = 0; c < chats; ++c) {
        const QByteArray chat = QStringLiteral("chat-%1").arg(c).toUtf8();
        for (int m = 0; m < kSearchMessagesPerChat; ++m) {
            const QByteArray id = QStringLiteral("m-%1-%2").arg(c).arg(m).toUtf8();
            // One message in a hundred holds the word searched for, in capitals.
            const QString word = m % 100 == 7 ? QStringLiteral("Ärger") : QStringLiteral("message");
            // The template is filled as plain text, which stays valid JSON because neither the
            // words nor the numbers need escaping. Message 7 of conversation 3 becomes
            // [{"kind":"text","text":"Ärger 7 of 3"}].
            const QByteArray body =
                QStringLiteral(R"([{"kind":"text","text":"%1 %2 of %3"}])").arg(word).arg(m).arg(c).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding doesn't depend on the
            // life of the QByteArray; id and body are gone after this pass. The literal "peer"
            // lives as long as the program and can be bound as SQLITE_STATIC.
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, chat.constData(), int(chat.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, "peer", -1, SQLITE_STATIC);
            // Times are distinct because m stays below 1000: message 7 of conversation 1999 gets
            // 1999007. Later conversations are newer, so a search that takes the newest 60 hits
            // gets them from the last 60 conversations. The cast comes first to keep the product
            // in 64 bits.
            sqlite3_bind_int64(insert, 4, int64_t(c) * 1000 + m);
            sqlite3_bind_text(insert, 5, body.constData(), int(body.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            // A statement has to be reset before it can be bound and stepped again.
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    searchExec(db, "COMMIT");
}

// The repository's statement with plain LIKE, stepped to the end (it finds nothing: LIKE leaves "Ä" as it is).
int bareSearch(sqlite3* db, const char* pattern)
{
    sqlite3_stmt* stmt = nullptr;
    // The CASE keeps json_each away from bodies that aren't a JSON array. ?1 stands in two places
    // but is one parameter, bound once. As no row matches, LIMIT 60 never ends the scan early and
    // the whole table is read.
    sqlite3_prepare_v2(db,
                       "SELECT * FROM messages WHERE CASE WHEN json_valid(body_json) AND json_type(body_json) = 'array' "
                       "THEN EXISTS (SELECT 1 FROM json_each(messages.body_json) AS f WHERE json_type(f.value) = "
                       "'object' AND ((json_extract(f.value, '$.kind') = 'text' AND json_extract(f.value, '$.text') "
                       "LIKE ?1 ESCAPE '\\') OR (json_extract(f.value, '$.kind') = 'file' AND json_extract(f.value, "
                       "'$.name') LIKE ?1 ESCAPE '\\'))) ELSE 0 END ORDER BY emitted_at DESC, id DESC LIMIT 60",
                       -1, &stmt, nullptr);
    // SQLITE_STATIC means no copy is made, so the pattern must stay alive until the statement is
    // finalized.
    sqlite3_bind_text(stmt, 1, pattern, -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_finalize(stmt);
    return rows;
}

// The ids have the same form as the chat_id values written by fillSearchMessages, so hits can be
// tied to these conversations. The titles don't contain the searched word, which is why the
// benchmark expects no title matches.
QList<Chat> searchChats(int chats)
{
    QList<Chat> rows;
    for (int c = 0; c < chats; ++c) {
        Chat chat;
        chat.id = QStringLiteral("chat-%1").arg(c);
        chat.title = QStringLiteral("Conversation %1").arg(c);
        rows.push_back(chat);
    }
    return rows;
}

// The database is opened twice. The first opening leaves a file with its tables, a raw connection
// then fills it, and the repository searches through the second one while the raw connection stays
// open for the bare statement.
void BM_ChatSearchKeystroke(benchmark::State& state)
{
    ensureApp();
    const int chats = benchsupport::workload(static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return path; });
    // Waiting for a trivial query makes sure the database is open, and its tables made, before it
    // is closed and filled from outside.
    wait(db->select("SELECT 1"));
    wait(db->close());
    sqlite3* raw = nullptr;
    if (sqlite3_open(dir.filePath(AppDatabase::fileName).toUtf8().constData(), &raw) != SQLITE_OK)
        throw std::runtime_error("open failed");
    searchExec(raw, "PRAGMA journal_mode=WAL;");
    fillSearchMessages(raw, chats);
    const QList<Chat> list = searchChats(chats);

    db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return path; });
    // Gets the opening done before the clock starts, so the first search doesn't pay for it.
    wait(db->select("SELECT 1"));
    ChatMessageRepository repo(*db);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int titles = 0;
        for (const Chat& chat : list) titles += matchesChatTitle(chat, QStringLiteral("ärger"), QString()) ? 1 : 0;
        const std::vector<Message> found = wait(repo.searchMessages(QStringLiteral("ärger")));
        const MessageHits hits = classifyMessageHits(found, QStringLiteral("ärger"));
        const double searchMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // One match per conversation, capped at 60: 2,000 conversations must give 60 text hits, 20
        // would give 20. A search that found too little would look fast, so a wrong count stops
        // the run.
        if (titles != 0 || hits.textHits.size() != qsizetype(std::min<size_t>(60, size_t(chats))))
            throw std::runtime_error("wrong hits");

        timer.restart();
        benchmark::DoNotOptimize(bareSearch(raw, "%ärger%"));
        const double bareMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Only the search counts as the benchmark's time, given in seconds as the library wants
        // it; the bare statement shows up just in the counters.
        state.SetIterationTime(searchMs / 1e3);
        state.counters["search_ms"] = searchMs;
        state.counters["bare_ms"] = bareMs;
        state.counters["ratio"] = searchMs / bareMs;
    }
    wait(db->close());
    sqlite3_close(raw);
}
// The counters are assigned rather than summed, so with more than one iteration they would show
// the last one only.
BENCHMARK(BM_ChatSearchKeystroke)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
