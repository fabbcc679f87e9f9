// The filter every crash report passes, on an event of 200 frames under a home folder, against
// the bare masking regular expressions over the same texts.
#include "app/core/crash_reports/crash_filter.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {

// Builds the one event that both benchmarks start from. The first passes it whole through
// beforeSendHook; the second flattens it into a list of strings beforehand and times just the two
// replacements on each. That list holds 402 texts: the message, the breadcrumb, and a file name
// and an absolute path for each of the 200 frames. Function names and the exception's type and
// text are not in it.
CrashEvent crashFilterBenchEvent()
{
    CrashEvent event;
    event.message = QStringLiteral("could not open /home/alice/.local/share/halvorn/db.sqlite");
    QList<CrashFrame> frames;
    for (int i = 0; i < 200; ++i) {
        const QString path = QStringLiteral("/home/alice/src/halvorn/app/features/chat/part_%1.cpp").arg(i);
        frames << CrashFrame{QStringLiteral("part_%1.cpp").arg(i), path, QStringLiteral("Chat::step%1()").arg(i)};
    }
    event.exceptions = QList<CrashException>{{QStringLiteral("std::runtime_error"), QStringLiteral("disk I/O error"), frames}};
    event.breadcrumbs = QList<CrashBreadcrumb>{{QStringLiteral("opened /home/alice/a.txt"), Json::object()}};
    return event;
}

void BM_CrashFilterOnTwoHundredFrames(benchmark::State& state)
{
    const CrashEvent event = crashFilterBenchEvent();
    for (auto _ : state) benchmark::DoNotOptimize(beforeSendHook(event));
}
BENCHMARK(BM_CrashFilterOnTwoHundredFrames);

void BM_BareMaskingOfTheSameTexts(benchmark::State& state)
{
    const CrashEvent event = crashFilterBenchEvent();
    QStringList texts{*event.message, *event.breadcrumbs->at(0).message};
    for (const CrashFrame& f : *event.exceptions->at(0).frames) texts << *f.filename << *f.absPath;
    // The class [^/]+ stops at the next slash, so a single path part is replaced:
    // "/home/alice/a.txt" becomes "/home/<user>/a.txt".
    const QRegularExpression mac(QStringLiteral("(/Users/)[^/]+(/)")), home(QStringLiteral("(/home/)[^/]+(/)"));
    for (auto _ : state) {
        // Taken by value, so the replacements change a copy and each pass starts from the unmasked
        // texts.
        for (QString t : texts) {
            t.replace(mac, QStringLiteral("\\1<user>\\2"));
            t.replace(home, QStringLiteral("\\1<user>\\2"));
            benchmark::DoNotOptimize(t);
        }
    }
}
BENCHMARK(BM_BareMaskingOfTheSameTexts);

} // namespace
