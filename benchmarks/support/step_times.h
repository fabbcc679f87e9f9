#pragma once
// The times of a run's steps (scroll steps, frames): their total, the 50th and 99th percentile
// (nearest rank) and the worst, as benchmark counters.
//
//   benchsupport::StepTimes steps;
//   steps.add(us);
//   steps.report(state, "transcript");  // transcript_ms, _p50_us, _p99_us, _max_us and _steps

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace benchsupport {

class StepTimes {
public:
    void add(double us) { us_.push_back(us); }
    void clear() { us_.clear(); }
    size_t count() const { return us_.size(); }
    double totalUs() const { return std::accumulate(us_.begin(), us_.end(), 0.0); }
    // The smallest step time at or above the given share (0..1) of the steps.
    double percentileUs(double share) const
    {
        if (us_.empty()) return 0;
        std::vector<double> sorted = us_;
        std::sort(sorted.begin(), sorted.end());
        const size_t rank = static_cast<size_t>(std::ceil(share * static_cast<double>(sorted.size())));
        return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
    }
    double worstUs() const { return us_.empty() ? 0 : *std::max_element(us_.begin(), us_.end()); }

    void report(benchmark::State& state, const std::string& who) const
    {
        state.counters[who + "_ms"] = totalUs() / 1000;
        state.counters[who + "_p50_us"] = percentileUs(0.5);
        state.counters[who + "_p99_us"] = percentileUs(0.99);
        state.counters[who + "_max_us"] = worstUs();
        state.counters[who + "_steps"] = static_cast<double>(us_.size());
    }

private:
    std::vector<double> us_;
};

} // namespace benchsupport
