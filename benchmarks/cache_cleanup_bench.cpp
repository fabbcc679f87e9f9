// The storage page's custom clean-up over a temporary folder of 50,000 files in 500 folders,
// each run beside what it cannot do without, in one run:
//  - BM_CacheCleanupScanAgainstBareListing: the dialog's scan (links not followed, the kept
//    paths left out, every file classified) against a bare recursive listing with a status of
//    each file of the same tree;
//  - BM_CacheCleanupRefilterAgainstBareLoop: the preview a changed age or type recomputes
//    (all sixteen choices) against a bare loop summing the same entries' sizes.
#include "app/features/settings_pages/logic/cache_cleanup_service.h"
#include "benchmarks/support/bench_loop.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct CleanupBenchScene {
    QTemporaryDir dir;
    int files = benchsupport::workload(50'000);

    CleanupBenchScene()
    {
        const int folders = 500;
        for (int i = 0; i < files; ++i) {
            const QString folder = dir.filePath(QString(i % 2 ? "open_files/%1" : "misc/%1").arg(i % folders));
            if (i < folders * 2) QDir().mkpath(folder);
            QFile f(folder + QString("/f%1%2").arg(i).arg(i % 7 == 0 ? ".mp4" : ".bin"));
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(i % 97, 'x'));
        }
    }
};

CleanupBenchScene& cleanupScene()
{
    static CleanupBenchScene scene;
    return scene;
}

void BM_CacheCleanupScanAgainstBareListing(benchmark::State& state)
{
    benchsupport::ensureApp();
    CleanupBenchScene& scene = cleanupScene();
    const CacheCleanupService service(scene.dir.path(), [&] { return CacheKeep{.folders = {scene.dir.filePath("downloads")}}; });
    double oursMs = 0;
    double bareMs = 0;
    size_t listed = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        listed = benchsupport::wait(service.scan()).size();
        oursMs += t.nsecsElapsed() / 1e6;
        t.restart();
        int64_t sum = 0;
        for (QDirIterator it(scene.dir.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            sum += it.fileInfo().size() + it.fileInfo().lastModified().toMSecsSinceEpoch() % 2;
        }
        benchmark::DoNotOptimize(sum);
        bareMs += t.nsecsElapsed() / 1e6;
    }
    state.counters["scan_ms"] = oursMs / state.iterations();
    state.counters["bare_listing_ms"] = bareMs / state.iterations();
    state.counters["ratio"] = bareMs > 0 ? oursMs / bareMs : 0;
    state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_CacheCleanupScanAgainstBareListing)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CacheCleanupRefilterAgainstBareLoop(benchmark::State& state)
{
    benchsupport::ensureApp();
    CleanupBenchScene& scene = cleanupScene();
    const CacheCleanupService service(scene.dir.path(), {});
    const std::vector<CacheFileEntry> entries = benchsupport::wait(service.scan());
    const int64_t now = QDateTime::currentMSecsSinceEpoch() + 40LL * 86'400'000;
    double oursMs = 0;
    double bareMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        int64_t ours = 0;
        for (CacheAge age : {CacheAge::day, CacheAge::week, CacheAge::month, CacheAge::halfYear})
            for (CacheCategory c : {CacheCategory::all, CacheCategory::attachments, CacheCategory::video, CacheCategory::large})
                ours += CacheCleanupService::previewBytes(entries, age, c, now);
        benchmark::DoNotOptimize(ours);
        oursMs += t.nsecsElapsed() / 1e6;
        t.restart();
        int64_t bare = 0;
        for (int pass = 0; pass < 16; ++pass)
            for (const CacheFileEntry& e : entries) bare += e.size;
        benchmark::DoNotOptimize(bare);
        bareMs += t.nsecsElapsed() / 1e6;
    }
    state.counters["refilter_ms"] = oursMs / state.iterations();
    state.counters["bare_loop_ms"] = bareMs / state.iterations();
    state.counters["ratio"] = bareMs > 0 ? oursMs / bareMs : 0;
}
BENCHMARK(BM_CacheCleanupRefilterAgainstBareLoop)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
