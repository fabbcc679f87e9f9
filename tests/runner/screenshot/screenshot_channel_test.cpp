// The screenshot channel as the app reaches it through the channel host, where no screen can
// be read (the offscreen platform): "configure" keeps what it is sent and answers for the
// hotkey, a capture that cannot start answers and shows and sends nothing, and a copy that
// never reached the clipboard says why.
#include "runner/channels/channel_host.h"

#include "platform/channels/channel_names.h"
#include "runner/reaper/child_reaper.h"
#include "runner/screenshot/screenshot_overlay.h"
#include "runner/window/runner_window.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

// Plays the app's side of the link: call() sends a method to the host and returns its reply, while
// events_ collects the arguments of whatever the host sends back. The host gets no tray icon.
class ScreenshotChannelTest : public ::testing::Test {
protected:
    ScreenshotChannelTest()
    {
        // The channel object is a temporary, so the handler has to stay registered on the link
        // after it is gone.
        MethodChannel(&link_.app(), ChannelNames::screenshot).setMethodCallHandler([this](MethodCall c) -> Task<MethodReply> {
            events_.append(c.arguments.toMap());
            co_return MethodResult::success();
        });
    }
    QVariant call(const QString& method, const QVariant& args = QVariant())
    {
        return testsupport::runTask(MethodChannel(&link_.app(), ChannelNames::screenshot).invokeMethod(method, args));
    }

    testsupport::TempDir settings_;
    ChannelLink link_;
    RunnerWindow window_{PlacementStore(settings_.file("runner.ini")), false};
    ChannelHost host_{link_.runner(), window_, nullptr, ChildReaper::instance()};
    QList<QVariantMap> events_;
};

TEST_F(ScreenshotChannelTest, ConfigureKeepsLabelsAndDirectivesAndAnswersForTheHotkey)
{
    // One usable directive out of three: the first has an empty id and the second isn't a map. The
    // third has just an id, so its other fields come out empty.
    const QVariantList directives{QVariantMap{{"id", ""}, {"name", "x"}}, QString("y"), QVariantMap{{"id", "a"}}};
    EXPECT_EQ(call("configure", QVariantMap{{"labelCopy", "Copy"}, {"directives", directives}}), QVariant(true))
        << "no hotkey key: nothing to grab";
    EXPECT_EQ(host_.screenshot().labels().labelCopy, "Copy");
    EXPECT_EQ(host_.screenshot().directives(), (QList<ScreenshotDirective>{{"a", "", "", ""}}));
    // Neither labelCopy nor directives is sent this time, and both fall back: a configure call
    // replaces the earlier settings instead of merging with them. The reply is false because a
    // hotkey was asked for and couldn't be grabbed.
    EXPECT_EQ(call("configure", QVariantMap{{"labelSave", "Save"}, {"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(false))
        << "no display server grabs keys here";
    EXPECT_EQ(host_.screenshot().labels().labelCopy, ScreenshotLabels().labelCopy) << "back to its default";
    EXPECT_TRUE(host_.screenshot().directives().isEmpty());
    // Key 0 counts as no hotkey, so there is nothing to fail.
    EXPECT_EQ(call("configure", QVariantMap{{"hotkeyKey", 0}}), QVariant(true));
    EXPECT_EQ(call("isSupported"), QVariant(true));
    // An unknown method raises an exception at the caller rather than returning an empty reply.
    EXPECT_THROW(call("scan"), MissingPluginException);
}

TEST_F(ScreenshotChannelTest, ACaptureThatCannotStartShowsAndSendsNothing)
{
    // The reply is the same empty value that a successful start gives, so the failure shows just
    // in the missing window and events. Events are processed first to let late work surface.
    EXPECT_EQ(call("capture", QVariantMap{{"sendToCurrent", true}}), QVariant());
    EXPECT_EQ(call("capture"), QVariant());
    testsupport::processEvents();
    EXPECT_EQ(host_.screenshot().window(), nullptr);
    EXPECT_TRUE(events_.isEmpty());
}

TEST(ScreenshotClipboard, ACopyWithoutAnImageSaysSoAndLeavesTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText("kept");
    // The result is an error text, so empty means the copy went through. The text placed
    // beforehand shows that a failed copy doesn't clear the clipboard.
    EXPECT_FALSE(copySnapToClipboard(QImage()).isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_EQ(copySnapToClipboard(image), "");
    // QImage comparison also compares formats, and the clipboard may hand back another one.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), image);
    // Here an empty string is the answer for a null image, the reverse of its meaning in
    // copySnapToClipboard().
    EXPECT_EQ(saveSnapPng(QImage()), "");
}

} // namespace
