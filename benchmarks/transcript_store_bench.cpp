// The transcript store as prompts use it: the recent window (budget 8000) over twelve monthly
// shards of 20,000 lines against reading and splitting the newest shard bare, and 10,000
// appends through the store's chain against bare appends with a flush; ratios in one run.
#include "app/core/services/local_agent/transcript_store.h"
#include "benchmarks/support/bench_loop.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The index alone sets what differs: the id and text carry i, and the role alternates, odd i
// giving owner and even i self. The timestamp is the same for all entries, whichever shard they
// are written to.
TranscriptEntry benchEntry(int i)
{
    return TranscriptEntry{"2026-03-15T12:00:00.000+00:00", QString("m%1").arg(i), "u_1", "Ann",
                           i % 2 ? TranscriptRole::owner : TranscriptRole::self,
                           QString("message number %1 with some ordinary words in it").arg(i), {}};
}

void BM_TranscriptRecent(benchmark::State& state)
{
    benchsupport::ensureApp();
    const int lines = benchsupport::workload(static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    TranscriptStore store(dir.path());
    const QString folder = store.dirFor("c1");
    QDir().mkpath(folder);
    QString newest;
    // The loop ends with newest naming 2025-12.jsonl, the file the bare read below opens. The
    // month is padded to two digits, so 3 becomes 2025-03.jsonl and names sort in date order.
    for (int month = 1; month <= 12; ++month) {
        QByteArray text;
        // Starting at month * lines keeps ids from repeating across shards: with 20,000 lines,
        // month 1 holds m20000 to m39999 and month 2 starts at m40000.
        for (int i = 0; i < lines; ++i) text += TranscriptStore::encodeLine(benchEntry(month * lines + i)) + '\n';
        newest = folder + QString("/2025-%1.jsonl").arg(month, 2, 10, QChar(u'0'));
        QFile f(newest);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) throw std::runtime_error("cannot write");
    }
    const int rounds = 5;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The sum is checked after the clock is read, so a store that returned nothing in all five
        // rounds stops the run instead of passing for a fast one.
        qsizetype taken = 0;
        for (int r = 0; r < rounds; ++r) taken += benchsupport::wait(store.recent("c1")).size();
        const double storeUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / rounds;
        if (taken == 0) throw std::runtime_error("nothing recent");

        timer.restart();
        for (int r = 0; r < rounds; ++r) {
            QFile f(newest);
            if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read");
            // The baseline splits the lines but does not parse them. DoNotOptimize keeps the
            // otherwise unused result from being dropped.
            benchmark::DoNotOptimize(QString::fromUtf8(f.readAll()).split(u'\n'));
        }
        const double bareUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / rounds;
        // Manual time is given in seconds, hence the second division. Just the store's mean per
        // call becomes the benchmark time; the bare read shows in the counters.
        state.SetIterationTime(storeUs / 1e6);
        state.counters["recent_us"] = storeUs;
        state.counters["bare_us"] = bareUs;
        state.counters["ratio"] = storeUs / bareUs;
    }
}
BENCHMARK(BM_TranscriptRecent)->Arg(20'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TranscriptAppend(benchmark::State& state)
{
    benchsupport::ensureApp();
    const int count = benchsupport::workload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new directory for each pass makes the store start from an empty folder.
        QTemporaryDir dir;
        TranscriptStore store(dir.path());
        QElapsedTimer timer;
        timer.start();
        // Each append is waited for before the next one starts, so this measures a strict sequence
        // and not a batch.
        for (int i = 0; i < count; ++i) benchsupport::wait(store.append("c1", benchEntry(i)));
        const double storeUs = static_cast<double>(timer.nsecsElapsed()) / 1e3;

        QFile bare(dir.filePath("bare.jsonl"));
        timer.restart();
        for (int i = 0; i < count; ++i) {
            if (!bare.open(QIODevice::WriteOnly | QIODevice::Append)) throw std::runtime_error("cannot append");
            // Encoding the line is part of the timed bare loop, as are the open and close around
            // each write. The flush hands Qt's buffer to the system and does not force it to disk.
            bare.write(TranscriptStore::encodeLine(benchEntry(i)) + '\n');
            bare.flush();
            bare.close();
        }
        const double bareUs = static_cast<double>(timer.nsecsElapsed()) / 1e3;
        state.SetIterationTime(storeUs / 1e6);
        // This is the total for all count appends, unlike recent_us above, which is a mean per
        // call.
        state.counters["append_us"] = storeUs;
        state.counters["bare_us"] = bareUs;
        state.counters["ratio"] = storeUs / bareUs;
    }
}
BENCHMARK(BM_TranscriptAppend)->Arg(10'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
