/*
 * Runs mapBounded on virtual time: collect awaits the map and stores the outcome, while each test
 * moves the clock by hand and can look at the state in between. The fixture's item function
 * records the indexes called and how many calls overlap. The tests pin the result order, the limit
 * of ten calls at once, and that after a failure the other items still run before the map reports
 * the error.
 */
#include "app/core/utils/map_bounded.h"

#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

// Starts a map and keeps its outcome, so the test can drive virtual time while it runs.
struct Outcome {
    bool finished = false;
    std::vector<int> results;
    std::string error;
};

// Turns an exception into text, so finished is set on both paths and a test can examine the
// failure as data. out is held by reference and must outlive the returned task.
Task<void> collect(Task<std::vector<int>> task, Outcome& out)
{
    try {
        out.results = co_await task;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.finished = true;
}

std::vector<int> range(int n)
{
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

class MapBounded : public testing::Test {
protected:
    VirtualClock clock;
    // Declared after clock so that it is destroyed first, while the clock it refers to still
    // exists.
    ScopedClock use{clock};
    std::vector<int> calledIndexes;
    int inFlight = 0;
    int maxInFlight = 0;

    // Later items finish first: item i takes (100 - i) ms.
    auto slowThenFast()
    {
        // The body uses item and the captured this after its delay, so both the closure and the
        // item must stay alive until the call ends.
        return [this](const int& item, int index) -> Task<int> {
            calledIndexes.push_back(index);
            maxInFlight = std::max(maxInFlight, ++inFlight);
            co_await delay(100 - item);
            --inFlight;
            co_return item * 10;
        };
    }
};

TEST_F(MapBounded, KeepsItemOrderWithAtMostTenInFlight)
{
    Outcome out;
    auto running = collect(mapBounded(range(25), slowThenFast()), out);

    EXPECT_EQ(calledIndexes, range(10)); // ten workers start at once
    EXPECT_FALSE(out.finished);
    // Items 0 to 9 end at 91 to 100 ms, the next ten all at 181 ms (item 10 starts at 91 and takes
    // 90), and the last by 261 ms, so one second is ample.
    clock.advance(1'000);

    ASSERT_TRUE(out.finished) << out.error;
    EXPECT_EQ(maxInFlight, 10);
    std::vector<int> sortedCalls = calledIndexes;
    std::sort(sortedCalls.begin(), sortedCalls.end());
    EXPECT_EQ(sortedCalls, range(25));
    std::vector<int> expected;
    for (int i : range(25)) expected.push_back(i * 10);
    EXPECT_EQ(out.results, expected);
}

TEST_F(MapBounded, FailureStopsOnlyItsWorkerThenFailsWithTheFirstError)
{
    Outcome out;
    auto fn = [this, ok = slowThenFast()](const int& item, int index) -> Task<int> {
        if (item == 3 || item == 5) {
            calledIndexes.push_back(index);
            // Item 5 fails at 10 ms and item 3 at 30 ms, so the expected "boom 5" shows that the
            // first error is the earliest in time, not the lowest index.
            co_await delay(item == 5 ? 10 : 30);
            throw std::runtime_error("boom " + std::to_string(item));
        }
        co_return co_await ok(item, index);
    };
    auto running = collect(mapBounded(range(25), fn), out);

    clock.advance(10); // item 5 has failed; the rest still run
    EXPECT_FALSE(out.finished);
    clock.advance(1'000);

    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.error, "boom 5");
    EXPECT_TRUE(out.results.empty());
    std::vector<int> sortedCalls = calledIndexes;
    std::sort(sortedCalls.begin(), sortedCalls.end());
    EXPECT_EQ(sortedCalls, range(25)); // the eight remaining workers took every other item
    // The failing items throw before reaching the counter in ok, so only the other eight of the
    // first ten are counted.
    EXPECT_LE(maxInFlight, 8);
}

TEST_F(MapBounded, EmptyListCallsNothing)
{
    Outcome out;
    auto running = collect(mapBounded(std::vector<int>{}, slowThenFast()), out);
    // No clock step is needed: with no items the map is complete as soon as collect returns.
    ASSERT_TRUE(out.finished);
    EXPECT_TRUE(out.results.empty());
    EXPECT_TRUE(out.error.empty());
    EXPECT_TRUE(calledIndexes.empty());
}

TEST_F(MapBounded, FewerItemsThanWorkers)
{
    Outcome out;
    auto running = collect(mapBounded(range(3), slowThenFast()), out);
    clock.advance(1'000);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.results, (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(maxInFlight, 3);
}

} // namespace
