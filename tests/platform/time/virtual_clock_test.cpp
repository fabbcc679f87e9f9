// Virtual time: timers fire in due order, ties in scheduling order, and everything a test
// schedules runs without sleeping.
#include "platform/time/virtual_clock.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Not zero, so that an absolute time mistaken for an offset would show up in the comparisons.
constexpr int64_t kStart = 1'000'000;

// at is the offset from kStart at which the callback ran. The defaulted equality lets a test
// compare a whole firing sequence at once.
struct Fired {
    std::string name;
    int64_t at;
    bool operator==(const Fired&) const = default;
};

} // namespace

TEST(VirtualClock, FiresDueTimersInDueOrderAndTiesInSchedulingOrder)
{
    VirtualClock clock(kStart);
    std::vector<Fired> fired;
    // The handles have to be kept, since dropping one cancels its timer.
    std::vector<TimerHandle> handles;
    const std::vector<std::pair<std::string, int64_t>> schedule{
        {"c", 300}, {"a", 100}, {"b1", 200}, {"b2", 200}, {"late", 1000}, {"zero", 0}, {"b3", 200}, {"negative", -5}};
    for (const auto& [name, ms] : schedule) {
        // name = name gives each callback its own copy. nowMs() inside a callback reads the
        // timer's due time, not the end of the advance: "a" records 100 although the clock is on
        // its way to 500.
        handles.push_back(clock.schedule(ms, [&, name = name] { fired.push_back({name, clock.nowMs() - kStart}); }));
    }
    clock.advance(500);
    EXPECT_EQ(fired, (std::vector<Fired>{{"zero", 0}, {"negative", 0}, {"a", 100}, {"b1", 200}, {"b2", 200},
                                         {"b3", 200}, {"c", 300}}));
    EXPECT_EQ(clock.nowMs(), kStart + 500);
    // Only "late", due at 1000, is left. It is entry 4 of the schedule, while entry 0 is "c",
    // which fired at 300.
    EXPECT_EQ(clock.pendingTimers(), 1);
    EXPECT_TRUE(handles[4].active());
    EXPECT_FALSE(handles[0].active());
}

TEST(VirtualClock, TimersScheduledByTimersFireWithinTheSameAdvanceWhenDue)
{
    VirtualClock clock(kStart);
    std::vector<Fired> fired;
    // Declared outside the callbacks so that the nested timers survive the callback that schedules
    // them.
    TimerHandle first, second, third, beyond;
    first = clock.schedule(100, [&] {
        fired.push_back({"first", clock.nowMs() - kStart});
        second = clock.schedule(50, [&] {
            fired.push_back({"second", clock.nowMs() - kStart});
            third = clock.schedule(0, [&] { fired.push_back({"third", clock.nowMs() - kStart}); });
            beyond = clock.schedule(200, [&] { fired.push_back({"beyond", clock.nowMs() - kStart}); });
        });
    });
    TimerHandle sameTime = clock.schedule(150, [&] { fired.push_back({"sameTime", clock.nowMs() - kStart}); });
    // One advance runs the chain: "first" at 100, "second" at 100 + 50, "third" at 150 + 0.
    // "beyond" is due at 150 + 200 = 350 and has to wait.
    clock.advance(200);
    // "second" is due at 150 like "sameTime" but was scheduled later, so it fires after it.
    EXPECT_EQ(fired, (std::vector<Fired>{{"first", 100}, {"sameTime", 150}, {"second", 150}, {"third", 150}}));
    // Brings the clock from 200 to 350, and a timer due exactly at the end of an advance still
    // fires.
    clock.advance(150);
    EXPECT_EQ(fired.back(), (Fired{"beyond", 350}));
}

TEST(VirtualClock, PeriodicTimerRepeatsAtItsIntervalUntilCancelledFromItsOwnCallback)
{
    VirtualClock clock(kStart);
    std::vector<int64_t> ticks;
    // Declared before it is assigned because the callback refers to it in order to cancel itself.
    TimerHandle tick;
    tick = clock.periodic(100, [&] {
        ticks.push_back(clock.nowMs() - kStart);
        if (ticks.size() == 3) tick.cancel();
    });
    clock.advance(250);
    EXPECT_EQ(ticks, (std::vector<int64_t>{100, 200}));
    EXPECT_TRUE(tick.active());
    // Ends at 1250, which leaves room for many more ticks; the third one, at 300, cancels the
    // timer.
    clock.advance(1000);
    EXPECT_EQ(ticks, (std::vector<int64_t>{100, 200, 300}));
    EXPECT_FALSE(tick.active());
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(VirtualClock, CallbackCancellingAnotherDueTimerStopsIt)
{
    VirtualClock clock(kStart);
    std::vector<std::string> fired;
    TimerHandle victim;
    // Both timers are due at 10, and the tie goes to the one scheduled first. The killer therefore
    // runs while the victim is already due but has not fired.
    TimerHandle killer = clock.schedule(10, [&] {
        fired.push_back("killer");
        victim.cancel();
    });
    victim = clock.schedule(10, [&] { fired.push_back("victim"); });
    {
        // The handle dies at the closing brace, which cancels the timer before the clock moves.
        TimerHandle dropped = clock.schedule(5, [&] { fired.push_back("dropped"); });
    }
    clock.advance(20);
    EXPECT_EQ(fired, std::vector<std::string>{"killer"});
}

TEST(VirtualClock, HandleOutlivingTheClockIsHarmless)
{
    TimerHandle handle;
    {
        VirtualClock clock;
        // The clock is destroyed with this timer still pending; afterwards the handle reports
        // itself inactive and cancel() does nothing.
        handle = clock.schedule(10, [] {});
        EXPECT_TRUE(handle.active());
    }
    EXPECT_FALSE(handle.active());
    handle.cancel();
}

TEST(VirtualClock, ScopedClockPutsVirtualTimeInForceAndRestoresThePrevious)
{
    Clock* before = &Clock::current();
    {
        VirtualClock outer(kStart), inner(kStart * 2);
        ScopedClock useOuter(outer);
        {
            ScopedClock useInner(inner);
            EXPECT_EQ(Clock::current().nowMs(), kStart * 2);
        }
        // The address is compared because restoring means bringing back the same clock object, not
        // one that shows an equal time.
        EXPECT_EQ(&Clock::current(), &outer);
        EXPECT_EQ(Clock::current().now().toMSecsSinceEpoch(), kStart);
    }
    EXPECT_EQ(&Clock::current(), before);
}

TEST(VirtualClock, DelayResumesTheCoroutineExactlyAtItsDueTime)
{
    VirtualClock clock(kStart);
    ScopedClock use(clock);
    std::vector<Fired> steps;
    // The captures live in the lambda object and not in the coroutine's frame, so flow must stay
    // alive until the coroutine has finished.
    auto flow = [&]() -> Task<void> {
        steps.push_back({"start", clock.nowMs() - kStart});
        co_await delay(500);
        steps.push_back({"after 500", clock.nowMs() - kStart});
        co_await delay(0);
        steps.push_back({"after 0", clock.nowMs() - kStart});
        co_await delay(250, clock);
        steps.push_back({"after 250", clock.nowMs() - kStart});
    };
    // Runs at once up to the first delay, so "start" is recorded at 0 before the clock moves.
    auto running = flow();
    clock.advance(499);
    EXPECT_EQ(steps.size(), 1u);
    // Reaches 500. delay(0) also completes within this advance, so "after 0" carries the same time
    // as "after 500".
    clock.advance(1);
    // Stops at 749, one short of 500 + 250, so the last step has not run yet.
    clock.advance(249);
    EXPECT_EQ(steps.back(), (Fired{"after 0", 500}));
    clock.advance(1);
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(steps, (std::vector<Fired>{{"start", 0}, {"after 500", 500}, {"after 0", 500}, {"after 250", 750}}));
}

TEST(VirtualClock, SetNowJumpsWithoutFiringAndFlushRunsOnlyWhatIsDue)
{
    VirtualClock clock(kStart);
    int fired = 0;
    TimerHandle t = clock.schedule(1000, [&] { ++fired; });
    TimerHandle now = clock.schedule(0, [&] { ++fired; });
    // Passes both due times, 0 and 1000, yet neither timer runs until flush(), which leaves the
    // time as it is.
    clock.setNow(kStart + 5000);
    EXPECT_EQ(fired, 0);
    clock.flush();
    EXPECT_EQ(fired, 2); // the jumped-over timer is overdue and fires on the next turn
    EXPECT_EQ(clock.nowMs(), kStart + 5000);
}
