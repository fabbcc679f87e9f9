/*
 * Checks the clipboard calls of the platform service against a scripted runner, without one, and
 * with a reader that reports a busy clipboard. The fixture puts its own link into a static
 * messenger slot, answers by method name and records the names it receives, so a test can also
 * prove that a call was not sent. The text tests bypass the channel: they pass a reader function
 * and move a virtual clock to get through the retry delay.
 */
#include "app/core/platform_channels/platform_service_clipboard.h"
#include "app/core/platform_channels/native_channel.h"
#include "platform/time/virtual_clock.h"

#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::runTask;

namespace {

Task<MethodReply> clipboardAnswer(MethodReply reply) { co_return reply; }

class PlatformClipboardTest : public ::testing::Test {
protected:
    PlatformClipboardTest()
    {
        PlatformService::setClipboardMessengerForTesting(&link.app());
        // The handler keeps a pointer to the fixture in order to append to its call list, so it is
        // usable only while the fixture lives.
        MethodChannel(&link.runner(), NativeChannelNames::clipboard).setMethodCallHandler([this](MethodCall call) {
            calls << call.method;
            // Success mirrors whether bytes arrived: a non-empty payload gives true and an empty
            // one gives false, which shows that both the payload and the reply make the trip.
            if (call.method == "writeImage") return clipboardAnswer(MethodResult::success(!ChannelArgs::bytes(call.arguments, "bytes").isEmpty()));
            if (call.method == "writeFiles") return clipboardAnswer(MethodResult::success(true));
            if (call.method == "readImage") return clipboardAnswer(MethodResult::success(QVariantMap{{"bytes", QByteArray("png")}, {"ext", "png"}}));
            // The number in the middle is deliberate: the reader has to drop entries that are not
            // strings and keep the order of the rest, giving /a and /b.
            if (call.method == "readFiles") return clipboardAnswer(MethodResult::success(QVariantList{"/a", 3, "/b"}));
            return clipboardAnswer(MethodResult::error("E", "boom"));
        });
    }
    // The slot is static and outlives the fixture, so it is emptied here rather than left pointing
    // at a destroyed link.
    ~PlatformClipboardTest() override { PlatformService::setClipboardMessengerForTesting(nullptr); }

    ChannelLink link;
    QStringList calls;
};

TEST_F(PlatformClipboardTest, CallsTheRunnersClipboardChannel)
{
    EXPECT_TRUE(runTask(PlatformService::writeClipboardImage("bytes")));
    EXPECT_FALSE(runTask(PlatformService::writeClipboardImage({})));
    EXPECT_TRUE(runTask(PlatformService::writeClipboardFiles({"/tmp/a"})));
    const auto image = runTask(PlatformService::readClipboardImage());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, "png");
    EXPECT_EQ(image->ext, "png");
    EXPECT_EQ(runTask(PlatformService::readClipboardFiles()), (QStringList{"/a", "/b"}));
}

TEST_F(PlatformClipboardTest, AnEmptyFileListNeverReachesTheRunner)
{
    EXPECT_FALSE(runTask(PlatformService::writeClipboardFiles({})));
    // A false result alone could also have come from the runner; the recorded names show that the
    // request was not sent.
    EXPECT_FALSE(calls.contains("writeFiles"));
}

TEST(PlatformClipboardMissingRunner, EveryOperationGivesItsNeutralValue)
{
    ChannelLink link; // nobody serves the clipboard here
    PlatformService::setClipboardMessengerForTesting(&link.app());
    EXPECT_FALSE(runTask(PlatformService::writeClipboardImage("x")));
    EXPECT_FALSE(runTask(PlatformService::readClipboardImage()));
    EXPECT_TRUE(runTask(PlatformService::readClipboardFiles()).isEmpty());
    PlatformService::setClipboardMessengerForTesting(nullptr);
}

TEST(PlatformClipboardText, ABusyClipboardIsTriedOnceMore50MsLater)
{
    VirtualClock clock;
    ScopedClock use(clock);
    int reads = 0;
    auto busyOnce = [&]() -> std::optional<QString> {
        // The first read throws and the second returns the text, so the counter ends at 2.
        if (++reads == 1) throw std::runtime_error("busy");
        return QString("text");
    };
    auto task = PlatformService::readClipboardText(busyOnce);
    // The read is started before the clock moves, so its 50 ms wait ends here without real time
    // passing.
    clock.advance(50);
    EXPECT_EQ(runTask(std::move(task)), QString("text"));
    EXPECT_EQ(reads, 2);
    reads = -100;
    auto alwaysBusy = [&]() -> std::optional<QString> { throw std::runtime_error("busy"); };
    auto second = PlatformService::readClipboardText(alwaysBusy);
    clock.advance(50);
    // A second failure ends the attempt: the exception is turned into no value instead of reaching
    // the caller.
    EXPECT_EQ(runTask(std::move(second)), std::nullopt);
}

} // namespace
