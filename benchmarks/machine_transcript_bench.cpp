// The owner-approved transcript export of a 90-day window of 2,001 messages (newest 2,000,
// oldest first, rendered and written to its Markdown file), against the bare indexed select
// of the same rows from the same file, as a ratio in one run.
#include "app/core/db/app_database.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_export.h"
#include "benchmarks/support/bench_loop.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::ensureApp;
using benchsupport::wait;

// The count is one above the export's cap, so the export has to drop one message while the bare
// select, whose limit is the cap plus one, still returns them all.
constexpr int kTranscriptBenchRows = 2'001;
constexpr int kTranscriptBenchDays = 90;

// Rows are stamped backwards from now, so `m00000` is the newest. Spreading them over 89 days
// rather than 90 gives a step of 7,689,600,000 / 2,001 = 3,842,878 ms, about 64 minutes. The
// oldest row is then just under 89 days old and stays inside the window even though the clock
// moves on before the queries run.
void fillTranscriptWindow(AppDatabase& db)
{
    const int64_t now = Clock::current().nowMs();
    const int64_t step = int64_t(kTranscriptBenchDays - 1) * 86'400'000 / kTranscriptBenchRows;
    std::vector<SqlStatement> rows;
    for (int i = 0; i < kTranscriptBenchRows; ++i)
        rows.push_back({QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, "
                                       "body_json) VALUES (?, ?, ?, ?, ?, ?)"),
                        {SqlValue(QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'))), SqlValue(QStringLiteral("cnv_bench")),
                         SqlValue(QStringLiteral("usr_peer")), SqlValue(QStringLiteral("Peer")),
                         SqlValue(int64_t(now - int64_t(i) * step)),
                         SqlValue(QStringLiteral(R"([{"kind":"text","text":"a message of the window, number %1"}])").arg(i))}});
    wait(db.batch(std::move(rows)));
}

// Timed as one unit: the query, the rendering and the file write. The returned line count lets the
// caller check that the cap was reached.
Task<int> exportToFile(AppDatabase& db, QString folder)
{
    Task<OwnerTranscriptExport> exporting = exportOwnerTranscript(db, "cnv_bench", "Bench", kTranscriptBenchDays);
    const OwnerTranscriptExport e = co_await exporting;
    const QDateTime now = Clock::current().now();
    const QString path = QDir(folder).filePath(transcriptFileName("cnv_bench", now));
    // A failed write throws instead of returning a count, so it can't pass for a finished export.
    if (!writeMachineFileAtomically(path, renderTranscriptExport(e, "cnv_bench", kTranscriptBenchDays, now).toUtf8()))
        throw std::runtime_error("export write failed");
    co_return int(e.lines.size());
}

// The baseline reads the four columns from the same window and builds nothing from them. Ordering
// by `id` after `emitted_at` keeps the result fixed when two rows share a timestamp.
Task<int> bareSelect(AppDatabase& db)
{
    const int64_t since = Clock::current().nowMs() - int64_t(kTranscriptBenchDays) * 86'400'000;
    Task<std::vector<SqlRow>> selecting = db.select(
        QStringLiteral("SELECT sender_id, sender_display_name, emitted_at, body_json FROM messages "
                       "WHERE chat_id = ? AND emitted_at >= ? ORDER BY emitted_at DESC, id DESC LIMIT ?"),
        {SqlValue(QStringLiteral("cnv_bench")), SqlValue(since), SqlValue(int64_t(kTranscriptMaxMessages + 1))});
    const std::vector<SqlRow> rows = co_await selecting;
    co_return int(rows.size());
}

void BM_MachineTranscriptExport(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    auto db = AppDatabase::inDirectory([path = dir.path()]() -> Task<QString> { co_return path; });
    fillTranscriptWindow(*db);
    const QString out = dir.filePath("transcripts");
    QDir().mkpath(out);
    // Both sides run in each iteration on the same open database, and the timer restarts between
    // them so neither figure contains the other.
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int lines = wait(exportToFile(*db, out));
        const double exportUs = double(timer.nsecsElapsed()) / 1e3;
        timer.restart();
        const int rows = wait(bareSelect(*db));
        const double bareUs = double(timer.nsecsElapsed()) / 1e3;
        // The two counts must differ by one: the capped number of lines from the export, every
        // inserted row from the select. Any other result marks the run as an error, since its
        // ratio would compare unequal work.
        if (lines != kTranscriptMaxMessages || rows != kTranscriptBenchRows) state.SkipWithError("wrong row counts");
        // Manual time is given in seconds, hence the division of microseconds by 1e6. Only the
        // export is reported as iteration time; the select shows up in the counters.
        state.SetIterationTime(exportUs / 1e6);
        state.counters["export_us"] = exportUs;
        state.counters["bare_select_us"] = bareUs;
        state.counters["ratio"] = exportUs / bareUs;
    }
    wait(db->close());
}
BENCHMARK(BM_MachineTranscriptExport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
