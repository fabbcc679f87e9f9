#pragma once
// A measure of ours beside the same measure of a bare counterpart, with their ratio (0 when the
// bare side measured nothing, rather than an infinite ratio).
//
//   benchsupport::setAgainstBare(state, "scroll", "ms", scroll / n, bareScroll / n);  // scroll_ms, bare_scroll_ms, scroll_ratio
//   benchsupport::setAgainstBare(state, {"page_rss_mb", pageMb}, {"bare_rss_mb", bareMb}, "rss_ratio");

#include <benchmark/benchmark.h>

#include <string>

namespace benchsupport {

struct NamedValue {
    std::string name;
    double value = 0;
};

inline void setAgainstBare(benchmark::State& state, const NamedValue& ours, const NamedValue& bare, const std::string& ratio)
{
    state.counters[ours.name] = ours.value;
    state.counters[bare.name] = bare.value;
    state.counters[ratio] = bare.value > 0 ? ours.value / bare.value : 0;
}

// "<what>_<unit>", "bare_<what>_<unit>" and "<what>_ratio".
inline void setAgainstBare(benchmark::State& state, const std::string& what, const std::string& unit, double ours, double bare)
{
    setAgainstBare(state, {what + "_" + unit, ours}, {"bare_" + what + "_" + unit, bare}, what + "_ratio");
}

} // namespace benchsupport
