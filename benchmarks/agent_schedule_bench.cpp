// The schedule file as the one-minute tick reads it: parse and render of a 5,000-line
// "schedule.md" (a few hundred entries among the owner's own lines), against splitting and
// joining the same lines bare, as a ratio in one run.
#include "app/features/local_agents/logic/agent_schedule.h"
#include "benchmarks/support/bench_loop.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QStringList>

#include <stdexcept>

namespace {

// Builds a text of mixed lines, then times parsing and rendering it against splitting and joining
// it, twenty rounds a side. The lines repeat in tens: a daily entry, a one-off, a near miss with
// hour 24, a heading, a blank and five of prose. The loop leaves 13 of the count to the template,
// so 5,000 gives 4,987 generated lines, and 13 or fewer gives the template alone.
QString scheduleOfLines(int count)
{
    QString text = AgentSchedule::templateText();
    for (int i = 0; i < count - 13; ++i) {
        switch (i % 10) {
        // The minute is padded to two digits and the hour is not: i = 130 gives 10:10, and i = 0
        // gives 0:00.
        case 0: text += QStringLiteral("- %1:%2 daily \u00B7 task number %3\n").arg(i % 24).arg(i % 60, 2, 10, QLatin1Char('0')).arg(i); break;
        // The day stays between 01 and 28: i = 31 gives 2026-08-04.
        case 1: text += QStringLiteral("* 2026-08-%1 18:30 once | one-off %2\n").arg(1 + i % 28, 2, 10, QLatin1Char('0')).arg(i); break;
        case 2: text += QStringLiteral("- 24:00 daily \u00B7 not an entry\n"); break;
        case 3: text += QStringLiteral("## Notes %1\n").arg(i); break;
        case 4: text += QStringLiteral("\n"); break;
        default: text += QStringLiteral("Some prose of the owner's, line %1: with a colon and - a dash.\n").arg(i);
        }
    }
    return text;
}

void BM_ScheduleParseAndRender(benchmark::State& state)
{
    const int lines = benchsupport::workload(static_cast<int>(state.range(0)));
    const QString text = scheduleOfLines(lines);
    const int rounds = 20;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        qsizetype entries = 0;
        for (int r = 0; r < rounds; ++r) {
            const AgentSchedule s = AgentSchedule::parse(text);
            entries += s.entries().size();
            // The comparison sits inside the timed rounds, so its cost is part of schedule_us.
            if (s.render() != text) throw std::runtime_error("render changed the text");
        }
        const double scheduleUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / rounds;
        if (entries == 0) throw std::runtime_error("no entries parsed");

        timer.restart();
        for (int r = 0; r < rounds; ++r) {
            // The generated text ends in a newline, so split yields a last empty piece, and join
            // puts that newline back.
            const QStringList split = text.split(u'\n');
            benchmark::DoNotOptimize(split.join(u'\n'));
        }
        const double bareUs = static_cast<double>(timer.nsecsElapsed()) / 1e3 / rounds;

        state.SetIterationTime(scheduleUs / 1e6);
        state.counters["schedule_us"] = scheduleUs;
        state.counters["bare_us"] = bareUs;
        state.counters["ratio"] = scheduleUs / bareUs;
    }
}
BENCHMARK(BM_ScheduleParseAndRender)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
