// One chain, one operation at a time, in the order they were queued.
#include "platform/async/serial_chain.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs virtual time and the event loop until pred holds (hand-overs travel through the loop).
template <typename Pred> bool driveUntil(VirtualClock& clock, Pred pred)
{
    // Time moves in steps of 10 ms because an operation's delay is registered only once the
    // previous one has handed over; one large advance could fire only the timers that exist by
    // then.
    return testsupport::spinUntil([&] {
        clock.advance(10);
        return pred();
    });
}

} // namespace

TEST(SerialChain, OperationsRunOneAtATimeInQueueOrder)
{
    VirtualClock clock;
    ScopedClock use(clock);
    SerialChain chain;
    std::vector<std::string> events;
    int running = 0, maxRunning = 0;
    auto op = [&](int i, int64_t ms) {
        // i and ms are copied because the lambda may start long after op has returned; the other
        // captures are locals of the test.
        return chain.run([&, i, ms]() -> Task<int> {
            maxRunning = std::max(maxRunning, ++running);
            events.push_back("start " + std::to_string(i));
            co_await delay(ms); // later operations are shorter: without the chain they would overtake
            events.push_back("end " + std::to_string(i));
            --running;
            co_return i * 10;
        });
    };
    std::vector<Task<int>> tasks;
    tasks.push_back(op(0, 300));
    tasks.push_back(op(1, 200));
    tasks.push_back(op(2, 100));
    EXPECT_TRUE(chain.busy());
    // Operation 0 started inside run and sits in its delay; only 1 and 2 count as waiting.
    EXPECT_EQ(chain.waiting(), 2);
    ASSERT_TRUE(driveUntil(clock, [&] { return events.size() == 6; }));
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
    EXPECT_EQ(maxRunning, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testsupport::runTask(std::move(tasks[i])), i * 10);
    // The chain may let go of its last operation only on a later turn of the loop, so events run
    // before the idle check.
    testsupport::processEvents();
    EXPECT_FALSE(chain.busy());
}

TEST(SerialChain, FailingOperationReachesItsCallerAndDoesNotBlockTheNext)
{
    VirtualClock clock;
    ScopedClock use(clock);
    SerialChain chain;
    std::vector<std::string> events;
    auto failing = chain.run([&]() -> Task<void> {
        co_await delay(50);
        events.push_back("fail");
        throw std::runtime_error("disk full");
    });
    // Without co_await or co_return this is a plain function: the exception leaves the call
    // itself, before any Task exists, and the chain still has to deliver it through the task that
    // run returned.
    auto thrownBeforeStart = chain.run([&]() -> Task<void> { throw std::logic_error("bad input"); });
    auto next = chain.run([&]() -> Task<QString> {
        events.push_back("next");
        co_return QStringLiteral("ok");
    });
    // Two events are enough: the middle operation throws without recording one.
    ASSERT_TRUE(driveUntil(clock, [&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"fail", "next"}));
    EXPECT_THROW(testsupport::runTask(std::move(failing)), std::runtime_error);
    EXPECT_THROW(testsupport::runTask(std::move(thrownBeforeStart)), std::logic_error);
    EXPECT_EQ(testsupport::runTask(std::move(next)), "ok");
}

TEST(SerialChain, IdleChainRunsAnOperationAtOnce)
{
    SerialChain chain;
    bool ran = false;
    // No clock or event loop is driven before the check, so the operation must have run inside run
    // itself.
    auto t = chain.run([&]() -> Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_TRUE(ran);
    testsupport::runTask(std::move(t));
}
