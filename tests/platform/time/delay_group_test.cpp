// Delays their owner ends: pending waits resume with false when the group ends, so no frame
// stays parked on a timer (under LeakSanitizer a parked frame is a leak at exit).
#include "platform/time/delay_group.h"

#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct GroupWaitOutcome {
    std::string name;
    bool passed;
    int64_t at;
    bool operator==(const GroupWaitOutcome&) const = default;
};

constexpr int64_t kGroupClockStart = 1'000'000;

// Notes when and how the wait ended (the time read from the start clock, while it lives).
Task<void> waitInGroup(DelayGroup& group, int64_t ms, std::string name, VirtualClock& clock, std::vector<GroupWaitOutcome>& out,
                   bool readClock = true)
{
    const bool passed = co_await group.wait(ms, clock);
    out.push_back({std::move(name), passed, readClock ? clock.nowMs() - kGroupClockStart : -1});
}

} // namespace

TEST(DelayGroup, WaitsPassAtTheirTimeAndThosePendingAtTheEndResumeAtOnceWithFalse)
{
    VirtualClock clock(kGroupClockStart);
    DelayGroup group;
    std::vector<GroupWaitOutcome> out;
    std::vector<Task<void>> running;
    running.push_back(waitInGroup(group, 100, "short", clock, out));
    running.push_back(waitInGroup(group, 5'000, "long", clock, out));
    running.push_back(waitInGroup(group, 9'000, "longer", clock, out));
    clock.advance(4'999);
    EXPECT_EQ(out, (std::vector<GroupWaitOutcome>{{"short", true, 100}}));
    EXPECT_EQ(group.pending(), 2);

    group.end();
    EXPECT_EQ(out, (std::vector<GroupWaitOutcome>{{"short", true, 100}, {"long", false, 4'999}, {"longer", false, 4'999}}));
    EXPECT_EQ(group.pending(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0) << "the ended waits leave no timer behind";
    for (const Task<void>& t : running) EXPECT_TRUE(t.isReady());

    running.push_back(waitInGroup(group, 100, "after the end", clock, out));
    EXPECT_TRUE(running.back().isReady());
    EXPECT_EQ(out.back(), (GroupWaitOutcome{"after the end", false, 4'999}));
}

// The owner's destruction ends the wait even when the clock it waited on went first.
TEST(DelayGroup, DestroyingTheGroupEndsAWaitWhoseClockIsGone)
{
    auto clock = std::make_unique<VirtualClock>(kGroupClockStart);
    auto group = std::make_unique<DelayGroup>();
    std::vector<GroupWaitOutcome> out;
    Task<void> running = waitInGroup(*group, 1'000, "parked", *clock, out, false);
    clock.reset();
    EXPECT_TRUE(out.empty());
    group.reset();
    ASSERT_TRUE(running.isReady());
    EXPECT_EQ(out, (std::vector<GroupWaitOutcome>{{"parked", false, -1}}));
}
