/*
 * Checks how a coroutine started without an awaiter ends: a failure becomes two log lines under
 * the given name, a success stays silent, and no exception reaches the caller. Captured print
 * output is the evidence, and virtual time moves the tasks past their delays.
 */
#include "platform/async/fire_and_forget.h"

#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct CapturedLines {
    std::vector<std::string> lines;
    PrintHook previous;
    // The hook holds this, so the object must stay where it was built until the destructor puts
    // the previous hook back.
    CapturedLines() { previous = setPrintHook([this](const std::string& l) { lines.push_back(l); }); }
    ~CapturedLines() { setPrintHook(previous); }
};

Task<void> failAfter(int64_t ms, bool* reached)
{
    co_await delay(ms);
    *reached = true;
    throw std::runtime_error("socket closed");
}

} // namespace

TEST(FireAndForget, FailureIsLoggedAsTwoLinesAndNeverEscapes)
{
    VirtualClock clock;
    ScopedClock use(clock);
    CapturedLines out;
    bool reached = false;
    EXPECT_NO_THROW(fireAndForget("journal.insert", failAfter(100, &reached)));
    // The delay is still pending, so nothing can have failed yet.
    EXPECT_TRUE(out.lines.empty());
    EXPECT_NO_THROW(clock.advance(100));
    EXPECT_TRUE(reached);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"fire-and-forget [journal.insert] failed", "  err: socket closed"}));
}

TEST(FireAndForget, TaskThatFailedBeforeItsFirstSuspensionIsLoggedToo)
{
    CapturedLines out;
    auto failsAtOnce = []() -> Task<void> {
        throw std::logic_error("no chat id");
        // Unreachable, but it makes the lambda a coroutine, so the exception lands in the Task
        // instead of leaving failsAtOnce().
        co_return;
    };
    EXPECT_NO_THROW(fireAndForget("send", failsAtOnce()));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"fire-and-forget [send] failed", "  err: no chat id"}));
}

TEST(FireAndForget, SuccessLogsNothingAndTheTaskRunsToTheEnd)
{
    VirtualClock clock;
    ScopedClock use(clock);
    CapturedLines out;
    bool done = false;
    auto work = [&]() -> Task<void> {
        co_await delay(10);
        done = true;
    };
    fireAndForget("ok", work());
    clock.advance(10);
    EXPECT_TRUE(done);
    EXPECT_TRUE(out.lines.empty());
}
