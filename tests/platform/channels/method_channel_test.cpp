/*
 * Drives named method calls between the two ends of one in-process link and checks what the caller
 * gets back: a value, a typed exception, or an end to its wait. The channel tests build a
 * ChannelLink, install a handler on the runner end and call from the app end under the same
 * channel name, which is what pairs the two. Handlers are coroutines, so a test either runs a call
 * to its end with runTask, or starts it and pumps events while the answer is held back. The last
 * test needs no link and reads loosely typed arguments.
 */
#include "platform/channels/method_channel.h"

#include "platform/async/completer.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::runTask;

TEST(MethodChannel, CallsReachTheOtherEndpointAndAnswerBack)
{
    ChannelLink link;
    MethodChannel runnerSide(&link.runner(), "t/window");
    MethodChannel appSide(&link.app(), "t/window");
    QString seen;
    // Method and argument are joined into one text, so a single comparison proves that both
    // crossed the link.
    runnerSide.setMethodCallHandler([&](MethodCall call) -> Task<MethodReply> {
        seen = call.method + ":" + ChannelArgs::text(call.arguments, "name");
        co_return MethodResult::success(QVariantList{1, "two"});
    });

    QVariant answer = runTask(appSide.invokeMethod("greet", QVariantMap{{"name", "ada"}}));
    EXPECT_EQ(seen, "greet:ada");
    EXPECT_EQ(answer, QVariant(QVariantList{1, "two"}));
}

TEST(MethodChannel, ErrorsAndMissingHandlersBecomeTypedFailures)
{
    ChannelLink link;
    MethodChannel runnerSide(&link.runner(), "t/imageviewer");
    MethodChannel appSide(&link.app(), "t/imageviewer");
    runnerSide.setMethodCallHandler([](MethodCall call) -> Task<MethodReply> {
        if (call.method == "open") co_return MethodResult::error("BAD_ARGS", "expected map");
        // An exception that leaves the handler does not cross as itself: the caller gets a
        // PlatformException with the code HANDLER_FAILED.
        if (call.method == "boom") throw std::runtime_error("native failure");
        co_return MethodResult::notImplemented();
    });

    try {
        runTask(appSide.invokeMethod("open", 5));
        FAIL() << "no error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "BAD_ARGS");
        EXPECT_EQ(e.message(), "expected map");
    }
    EXPECT_THROW(runTask(appSide.invokeMethod("unknown")), MissingPluginException);
    try {
        runTask(appSide.invokeMethod("boom"));
        FAIL() << "no error";
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "HANDLER_FAILED");
    }

    // Nobody handles this name on the other end, and the next channel has no endpoint at all. Both
    // end like an explicit notImplemented, so callers need one catch for the three cases.
    MethodChannel nobody(&link.app(), "t/recorder");
    EXPECT_THROW(runTask(nobody.invokeMethod("start")), MissingPluginException);
    MethodChannel detached(nullptr, "t/back");
    EXPECT_THROW(runTask(detached.invokeMethod("x")), MissingPluginException);
}

TEST(MethodChannel, HandlersMayAnswerLater)
{
    ChannelLink link;
    MethodChannel runnerSide(&link.runner(), "t/minibrowser");
    MethodChannel appSide(&link.app(), "t/minibrowser");
    Completer<QString> pageDone;
    runnerSide.setMethodCallHandler([&](MethodCall) -> Task<MethodReply> {
        QString html = co_await pageDone.future();
        co_return MethodResult::success(QVariantMap{{"html", html}});
    });
    bool finished = false;
    QVariant answer;
    auto render = [&]() -> Task<void> {
        answer = co_await appSide.invokeMethod("render");
        finished = true;
    };
    // Nothing awaits this task. The event loop drives it, and the variable keeps it alive while it
    // is suspended.
    auto pending = render();
    testsupport::processEvents();
    EXPECT_FALSE(finished);
    pageDone.complete("<p>");
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished; }));
    EXPECT_EQ(answer.toMap().value("html").toString(), "<p>");
}

// The link goes while the runner still holds a call's reply: the call ends as unanswered
// instead of waiting to the end of the process.
TEST(MethodChannel, ACallWhoseLinkGoesBeforeTheAnswerEndsAsNotImplemented)
{
    auto link = std::make_unique<ChannelLink>();
    BinaryReply held;
    // Registered on the raw endpoint, below MethodChannel, so that the reply can be kept after the
    // handler returns; that leaves the call open.
    link->runner().setMessageHandler("t/imageviewer", [&](const QByteArray&, BinaryReply reply) { held = reply; });
    MethodChannel appSide(&link->app(), "t/imageviewer");
    bool missing = false;
    bool finished = false;
    auto open = [&]() -> Task<void> {
        try {
            co_await appSide.invokeMethod("open");
        } catch (const MissingPluginException&) {
            missing = true;
        }
        finished = true;
    };
    auto pending = open();
    testsupport::processEvents();
    ASSERT_FALSE(finished);
    link.reset();
    // The late reply carries an encoded true, yet the caller must not receive it once the link is
    // gone.
    held(StandardMethodCodec::encodeSuccess(QVariant(true)));
    ASSERT_TRUE(testsupport::spinUntil([&] { return finished; }));
    EXPECT_TRUE(missing) << "the answer of a gone link is the empty one";
}

TEST(ChannelArgs, MissingOrMistypedValuesReadAsDefaults)
{
    // Under "wrong" lies the integer 3, which must not be converted: as text it reads "" and not
    // "3", as a flag false and not true. The value 1 << 33 needs more than 32 bits; cut to 32 it
    // would read 0.
    QVariantMap args{{"s", "x"}, {"b", true}, {"i32", 7}, {"i64", qlonglong(1) << 33}, {"wrong", 3}};
    EXPECT_EQ(ChannelArgs::text(args, "s"), "x");
    EXPECT_EQ(ChannelArgs::text(args, "wrong"), "");
    EXPECT_TRUE(ChannelArgs::flag(args, "b"));
    EXPECT_FALSE(ChannelArgs::flag(args, "wrong"));
    EXPECT_EQ(ChannelArgs::integer(args, "i32"), 7);
    EXPECT_EQ(ChannelArgs::integer(args, "i64"), qlonglong(1) << 33);
    EXPECT_EQ(ChannelArgs::integer(args, "s", 9), 9);
    EXPECT_TRUE(ChannelArgs::list(args, "missing").isEmpty());
    EXPECT_EQ(ChannelArgs::text(QVariant("not a map"), "s"), "");
    EXPECT_FALSE(ChannelArgs::isMap(QVariant()));
}
