/*
 * Checks how a named channel call maps its outcomes, and how an exit request gets from the exit
 * handler to its answer. The channel tests put handlers on the runner side of a ChannelLink and
 * call from the app side, running each task to its end. The exit tests install a handler that is
 * shared by the process, so they set it back to null when done with it.
 */
#include "app/core/platform_channels/exit_request.h"
#include "app/core/platform_channels/native_channel.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Lets a plain lambda serve as a handler: the reply is taken by value, so it lives in the
// coroutine frame and not in the caller's temporary.
Task<MethodReply> answer(MethodReply reply)
{
    co_return reply;
}

TEST(NativeChannel, AMissingChannelGivesNoValueWhereverItIsMissing)
{
    EXPECT_FALSE(runTask(NativeChannel(nullptr, NativeChannelNames::window).tryInvoke("setMainMode")));

    ChannelLink link;
    NativeChannel unserved(&link.app(), NativeChannelNames::recorder);
    EXPECT_FALSE(runTask(unserved.tryInvoke("start", QVariantMap{{"path", "/tmp/a.m4a"}}))) << "no handler";

    // The MethodChannel here is a temporary, yet its handler goes on answering the calls below.
    MethodChannel(&link.runner(), NativeChannelNames::tray).setMethodCallHandler([](MethodCall call) {
        if (call.method == "setUnreadCount") return answer(MethodResult::success());
        return answer(MethodResult::notImplemented());
    });
    NativeChannel tray(&link.app(), NativeChannelNames::tray);
    EXPECT_FALSE(runTask(tray.tryInvoke("unknown"))) << "not implemented";
    const auto ok = runTask(tray.tryInvoke("setUnreadCount", QVariantMap{{"count", 2}}));
    ASSERT_TRUE(ok);
    // Two layers: the optional is filled because a handler answered, while the QVariant in it is
    // invalid because the answer was null.
    EXPECT_FALSE(ok->isValid()) << "success with null";
}

TEST(NativeChannel, RunnerErrorsStillReachTheCaller)
{
    ChannelLink link;
    MethodChannel(&link.runner(), NativeChannelNames::imageViewer).setMethodCallHandler([](MethodCall) {
        return answer(MethodResult::error("BAD_ARGS", "expected map"));
    });
    NativeChannel viewer(&link.app(), NativeChannelNames::imageViewer);
    try {
        runTask(viewer.tryInvoke("open", QVariantList{}));
        FAIL() << "expected PlatformException";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "BAD_ARGS");
        EXPECT_EQ(e.message(), "expected map");
    }
}

TEST(ExitRequest, RunsTheExitStepsThenAnswersOnceEvenWhenTheyFail)
{
    int steps = 0;
    int answers = 0;
    setExitHandler([&]() -> Task<void> {
        ++steps;
        throw std::runtime_error("database close failed");
        // Never reached, but it makes the lambda a coroutine, so the exception travels in the task
        // instead of leaving the call itself.
        co_return;
    });
    runExitRequest([&] { ++answers; });
    ASSERT_TRUE(spinUntil([&] { return answers > 0; }));
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(answers, 1);

    setExitHandler(nullptr);
    // The counter still stands at 1 from the first request, so 2 means exactly one more answer.
    runExitRequest([&] { ++answers; });
    EXPECT_TRUE(spinUntil([&] { return answers == 2; })) << "no handler: answered at once";
}

TEST(ExitRequest, TheCleanUpsRunAfterTheStepsInTheirOrderEvenWhenOneFailsAndBeforeTheAnswer)
{
    // Kept for the process: what they write outlives the test.
    auto order = std::make_shared<std::vector<std::string>>();
    setExitHandler([order]() -> Task<void> {
        order->push_back("steps");
        throw std::runtime_error("database close failed");
        co_return;
    });
    addExitCleanup([order] {
        order->push_back("first");
        throw std::runtime_error("cannot remove");
    });
    addExitCleanup([order] { order->push_back("second"); });
    bool answered = false;
    runExitRequest([&] {
        order->push_back("answer");
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_EQ(*order, (std::vector<std::string>{"steps", "first", "second", "answer"}));
    setExitHandler(nullptr);
}

} // namespace
