// The largest package's licences filling their page, in one run:
//  - BM_LicensePageStallAgainstOneLayout: the longest stall of the event loop (the widest gap
//    between turns of a zero-time timer) while the page parses and lays out the entries one
//    turn at a time, against laying out the same text once in one label (what a page built in
//    one go would stall for).
#include "app/features/settings_pages/logic/license_index.h"
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"
#include "benchmarks/support/bench_loop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

// The package with the most licence text.
std::pair<QString, QList<LicenseEntry>> largestPackage()
{
    const LicenseIndex index = benchsupport::wait(LicenseIndex::load(readLicenseRegistry));
    std::pair<QString, QList<LicenseEntry>> largest;
    qsizetype most = -1;
    for (const QString& package : index.packages) {
        qsizetype size = 0;
        for (const LicenseEntry& e : index.entriesOf(package)) size += e.text.size();
        if (size > most) {
            most = size;
            largest = {package, index.entriesOf(package)};
        }
    }
    return largest;
}

void BM_LicensePageStallAgainstOneLayout(benchmark::State& state)
{
    const auto [package, entries] = largestPackage();
    double longestStallMs = 0;
    double oneLayoutMs = 0;
    qsizetype characters = 0;
    for (const LicenseEntry& e : entries) characters += e.text.size();
    for (auto _ : state) {
        QWidget window;
        window.resize(520, 700);
        window.show();
        auto* page = new PackageLicensePage(package, entries, &window);
        page->resize(window.size());
        page->show();
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        tick.start();
        benchsupport::spinUntil([&] { return page->done(); }, 300'000);
        tick.stop();

        QString whole;
        for (const LicenseEntry& e : entries) whole += e.text + "\n\n";
        QElapsedTimer t;
        t.start();
        QLabel label(whole, &window);
        label.setWordWrap(true);
        label.resize(480, label.heightForWidth(480));
        label.show();
        QApplication::processEvents();
        oneLayoutMs = t.nsecsElapsed() / 1e6;
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["one_layout_ms"] = oneLayoutMs;
    state.counters["ratio"] = oneLayoutMs > 0 ? longestStallMs / oneLayoutMs : 0;
    state.counters["entries"] = static_cast<double>(entries.size());
    state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_LicensePageStallAgainstOneLayout)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
