/*
 * Exercises the window, tray and badge calls through the shared runner messenger, first with none
 * set and then with scripted runners. The window calls log a missing channel and let real errors
 * through, while the tray call swallows its error. The messenger is global state, so the tests
 * that set it put it back to null before their links go away. Log output is captured by a print
 * hook that lives as long as the helper object.
 */
#include "app/core/platform_channels/window_services.h"

#include "platform/log/logger.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::runTask;

namespace {

Task<MethodReply> replyWith(MethodReply reply)
{
    co_return reply;
}

// Collects printed lines for as long as it exists and then restores the earlier hook. The hook
// holds a pointer to this object, so it must stay where it was created.
struct WindowServiceLines {
    std::vector<std::string> lines;
    // Declared after the vector, because members are initialised in that order and a line may
    // arrive as soon as the hook is installed.
    PrintHook previous = setPrintHook([this](const std::string& line) { lines.push_back(line); });
    ~WindowServiceLines() { setPrintHook(previous); }
};

TEST(WindowServices, WithoutARunnerEveryCallCompletesAndOnlyTheWindowCallsSayWhy)
{
    setRunnerMessenger(nullptr);
    WindowServiceLines captured;
    runTask(WindowService::showMainWindow());
    runTask(WindowService::setMainMode());
    runTask(WindowService::setDarkTitleBar(true));
    runTask(TrayService::setUnreadCount(4));
    runTask(TrayService::configure({}));
    runTask(AppBadgeService::setUnreadCount(4));
    // The three window calls give one line each; the two tray calls and the badge call add
    // nothing, so the indexes below follow the order of the window calls.
    ASSERT_EQ(captured.lines.size(), 3u) << "one debug line per window call, none for the tray";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text.
    EXPECT_EQ(captured.lines[0].rfind("[window] showMainWindow: native channel missing — expected in non-desktop or unit-test contexts. ", 0), 0u);
    EXPECT_EQ(captured.lines[1].rfind("[window] setMainMode: native channel missing", 0), 0u);
    EXPECT_EQ(captured.lines[2].rfind("[window] setDarkTitleBar: native channel missing — expected before the window runner wires it. ", 0), 0u);
}

TEST(WindowServices, TheTitleBarIsSentPerChangeAndAgainToANewRunnerWhileTrayErrorsAreSwallowed)
{
    QStringList calls;
    auto serve = [&calls](ChannelLink& link) {
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([&calls](MethodCall call) {
            calls << call.method + ":" + call.arguments.toMap().value("dark").toString();
            return replyWith(MethodResult::success());
        });
        MethodChannel(&link.runner(), NativeChannelNames::tray).setMethodCallHandler([](MethodCall) {
            return replyWith(MethodResult::error("TRAY", "no tray on this desktop"));
        });
    };
    ChannelLink first;
    serve(first);
    setRunnerMessenger(&first.app());
    for (bool dark : {true, true, false, false, true}) runTask(WindowService::setDarkTitleBar(dark));
    // Of the five calls, the first, third and fifth change the value and are sent; the second and
    // fourth repeat it and are dropped.
    EXPECT_EQ(calls, (QStringList{"setDarkTitleBar:true", "setDarkTitleBar:false", "setDarkTitleBar:true"}));
    EXPECT_NO_THROW(runTask(TrayService::setUnreadCount(2)));

    ChannelLink second;
    serve(second);
    setRunnerMessenger(&second.app());
    calls.clear();
    // The last value sent to the first runner was also true, so this call gets through only if the
    // remembered value does not carry over to the new messenger.
    runTask(WindowService::setDarkTitleBar(true));
    EXPECT_EQ(calls, QStringList{"setDarkTitleBar:true"}) << "a new runner has been sent nothing";
    // Both links are locals, so the global pointer is cleared before they are destroyed.
    setRunnerMessenger(nullptr);
}

TEST(WindowServices, AWindowErrorOtherThanAMissingChannelReachesTheCaller)
{
    ChannelLink link;
    MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([](MethodCall) {
        return replyWith(MethodResult::error("WINDOW", "gone"));
    });
    // The messenger is passed in directly here, so the global one is left alone.
    EXPECT_THROW(runTask(WindowService::showMainWindow(&link.app())), PlatformException);
}

} // namespace
