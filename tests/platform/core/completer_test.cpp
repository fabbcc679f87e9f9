/*
 * Checks that a Completer hands one result, value or error, to coroutines waiting on its future
 * and to those that ask after it is done. Waiting coroutines resume inside complete, with no event
 * loop in between.
 */
#include "platform/async/completer.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(Completer, EveryAwaiterResumesInOrderWithItsOwnCopy)
{
    Completer<QString> done;
    std::vector<QString> got;
    // The closures outlive their coroutines: a coroutine lambda reaches its captures through
    // the closure object.
    auto awaitA = [&]() -> Task<void> { got.push_back("a:" + co_await done.future()); };
    auto awaitB = [&]() -> Task<void> { got.push_back("b:" + co_await done.future()); };
    auto a = awaitA();
    auto b = awaitB();
    EXPECT_TRUE(got.empty());
    done.complete("x");
    // Only the first completion counts; this one must neither throw nor resume anyone again.
    done.complete("ignored");
    EXPECT_EQ(got, (std::vector<QString>{"a:x", "b:x"}));
    EXPECT_EQ(testsupport::runTask(done.future()), "x"); // completed: no suspension
}

TEST(Completer, ErrorsReachAwaitersAndVoidCompletes)
{
    Completer<int> failed;
    // The error is set before anyone awaits, so the completer must keep it for a later awaiter.
    failed.completeError(std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_THROW(testsupport::runTask(failed.future()), std::runtime_error);

    Completer<> signalled;
    bool resumed = false;
    auto waiter = [&]() -> Task<void> {
        co_await signalled.future();
        resumed = true;
    };
    auto w = waiter();
    signalled.complete();
    EXPECT_TRUE(resumed);
}
