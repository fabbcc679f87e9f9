// The runner's channels as the app reaches them: through the linked messengers and the codec.
#include "runner/channels/channel_host.h"

#include "runner/reaper/child_reaper.h"
#include "runner/tray/tray_icon.h"
#include "runner/window/runner_window.h"
#include "tests/support/png_bytes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Spelled out here rather than taken from the runner, so renaming a channel on one side fails
// these tests.
const QString kWindow = "com.brightmoor.halvorn/window";
const QString kTray = "com.brightmoor.halvorn/tray";
const QString kClipboard = "com.brightmoor.halvorn/clipboard";
const QString kReaper = "com.brightmoor.halvorn/childreaper";

class ChannelHostTest : public ::testing::Test {
protected:
    // Calls from the app's end of the link and runs the event loop until the reply is decoded. A
    // success without a value comes back as an invalid QVariant, which is what the isValid()
    // checks below look for.
    QVariant call(const QString& channel, const QString& method, const QVariant& args = QVariant())
    {
        MethodChannel ch(&link_.app(), channel);
        return runTask(ch.invokeMethod(method, args));
    }
    // True only when the call ends in MissingPluginException. Another exception passes through and
    // fails the test.
    bool missing(const QString& channel, const QString& method)
    {
        try {
            call(channel, method, QVariantMap{});
        } catch (const MissingPluginException&) {
            return true;
        }
        return false;
    }
    // Writes the ini entries by hand instead of through PlacementStore, so the group and key names
    // on disk are pinned too.
    void savePlacement(int left, int top, int width, int height, int maximized)
    {
        QSettings s(settings_.file("runner.ini"), QSettings::IniFormat);
        s.beginGroup("Window");
        s.setValue("Left", left);
        s.setValue("Top", top);
        s.setValue("Width", width);
        s.setValue("Height", height);
        s.setValue("Maximized", maximized);
        s.sync();
    }
    QStringList menuTexts()
    {
        // The labels depend on the configured texts and on whether the window is visible, so the
        // menu is brought up to date before it is read.
        tray_.refreshMenu();
        QStringList texts;
        for (QAction* a : tray_.menu()->actions()) texts.append(a->isSeparator() ? "---" : a->text());
        return texts;
    }
    QRect work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Order matters: the window's store needs the settings path, the tray needs the window, and
    // the host needs the link, window and tray. Destruction runs backwards, so the host goes
    // first, while everything it refers to is still alive.
    testsupport::TempDir settings_;
    ChannelLink link_;
    RunnerWindow window_{PlacementStore(settings_.file("runner.ini")), false};
    TrayIcon tray_{&window_};
    ChannelHost host_{link_.runner(), window_, &tray_, ChildReaper::instance()};
};

TEST_F(ChannelHostTest, LoginModeIsAFixedWindowCentredInTheWorkArea)
{
    EXPECT_FALSE(call(kWindow, "setLoginMode").isValid());
    EXPECT_TRUE(window_.loginMode());
    EXPECT_EQ(window_.size(), QSize(400, 560));
    // Equal minimum and maximum sizes are what make the window fixed.
    EXPECT_EQ(window_.minimumSize(), window_.maximumSize()) << "not resizable";
    EXPECT_FALSE(window_.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window_.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window_.geometry().center().x(), work().center().x());
}

TEST_F(ChannelHostTest, MainModeRestoresOnlyAPlacementThatLiesOnAScreen)
{
    // A saved placement counts only if its size is usable and it lies on a screen. Width 0 fails
    // the first test and the point 9000, 9000 the second; both fall back to a centred 1200 by 800.
    struct Case {
        const char* name;
        QRect saved;
        bool restored;
    } cases[] = {
        {"on screen", QRect(20, 30, 950, 640), true},
        {"zero width", QRect(20, 30, 0, 640), false},
        {"screen removed since", QRect(9000, 9000, 950, 640), false},
    };
    for (const Case& c : cases) {
        savePlacement(c.saved.x(), c.saved.y(), c.saved.width(), c.saved.height(), 0);
        // The window is reused between cases, so passing through login mode makes each one enter
        // main mode afresh, with the fixed size to be lifted again.
        call(kWindow, "setLoginMode");
        call(kWindow, "setMainMode");
        EXPECT_FALSE(window_.loginMode());
        if (c.restored) {
            EXPECT_EQ(window_.geometry(), c.saved) << c.name;
        } else {
            EXPECT_EQ(window_.size(), QSize(1200, 800)) << c.name;
            EXPECT_EQ(window_.geometry().center().x(), work().center().x()) << c.name;
        }
        // The minimum holds after a restore as well. The saved 950 by 640 is above it, so the
        // restored geometry is not stretched.
        EXPECT_EQ(window_.minimumSize(), QSize(900, 600)) << c.name;
        EXPECT_TRUE(window_.windowFlags() & Qt::WindowMaximizeButtonHint) << c.name;
    }
}

TEST_F(ChannelHostTest, PlacementIsSavedInMainModeOnly)
{
    call(kWindow, "setLoginMode");
    window_.savePlacement();
    // An empty result means no placement is on disk, neither a default nor the login window's 400
    // by 560.
    EXPECT_FALSE(PlacementStore(settings_.file("runner.ini")).read()) << "login mode saves nothing";
    call(kWindow, "setMainMode");
    // Larger than the 900 by 600 minimum, so the geometry is taken as given and can be compared
    // exactly.
    window_.setGeometry(40, 50, 1000, 700);
    window_.savePlacement();
    const auto saved = PlacementStore(settings_.file("runner.ini")).read();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->rect, QRect(40, 50, 1000, 700));
    EXPECT_FALSE(saved->maximized);
}

TEST_F(ChannelHostTest, SavedMaximizedIsNotAppliedToAHiddenWindow)
{
    savePlacement(20, 30, 950, 640, 1);
    call(kWindow, "setMainMode");
    // The window has not been shown, so the flag has no visible effect yet, while the normal
    // rectangle is applied at once.
    EXPECT_FALSE(window_.isMaximized());
    EXPECT_EQ(window_.geometry(), QRect(20, 30, 950, 640));
}

TEST_F(ChannelHostTest, ShowMainWindowShowsAHiddenWindowAndDarkTitleBarAlwaysSucceeds)
{
    ASSERT_FALSE(window_.isVisible());
    call(kWindow, "showMainWindow");
    EXPECT_TRUE(window_.isVisible());
    // No argument, a value of the wrong type and a proper one all get the same empty success.
    for (const QVariant& args : {QVariant(), QVariant(QVariantMap{{"dark", "yes"}}), QVariant(QVariantMap{{"dark", true}})})
        EXPECT_FALSE(call(kWindow, "setDarkTitleBar", args).isValid());
    window_.hide();
}

TEST_F(ChannelHostTest, CloseHidesWhileTheTrayIconIsShownAndQuitsOtherwise)
{
    int quits = 0;
    bool trayShown = true;
    // Captured by reference, so the change to trayShown below takes effect at the next close
    // without setting the function again.
    window_.setTrayShown([&] { return trayShown; });
    // Counts instead of quitting, which would end the test program.
    window_.setQuitHandler([&] { ++quits; });
    window_.show();
    window_.close();
    EXPECT_FALSE(window_.isVisible());
    EXPECT_EQ(quits, 0);
    window_.show();
    trayShown = false;
    window_.close();
    EXPECT_EQ(quits, 1);
    window_.hide();
}

TEST_F(ChannelHostTest, UnreadCountKeepsTheLow32BitsAndNeverGoesNegative)
{
    // The count is cut to 32 bits before it is stored: 0x100000005 becomes 5. Negative numbers,
    // text such as "12" and arguments that are not a map all store 0.
    struct Case {
        QVariant args;
        int stored;
    } cases[] = {
        {QVariantMap{{"count", 7}}, 7},
        {QVariantMap{{"count", qlonglong(0x100000005LL)}}, 5},
        {QVariantMap{{"count", -5}}, 0},
        {QVariantMap{{"count", "12"}}, 0},
        {QVariant(), 0},
        {QVariantList{1}, 0},
    };
    for (const Case& c : cases) {
        // Starts from 99 so that an expected 0 proves the call stored something, rather than
        // finding the initial value.
        tray_.setUnreadCount(99);
        EXPECT_FALSE(call(kTray, "setUnreadCount", c.args).isValid());
        EXPECT_EQ(tray_.unreadCount(), c.stored) << c.args.toString().toStdString();
    }
}

TEST_F(ChannelHostTest, ConfigureReplacesNonEmptyMenuTextsAndTheCaptureItem)
{
    // The labels before the app has configured any. There is no capture item until a text for it
    // arrives.
    EXPECT_EQ(menuTexts(), (QStringList{"显示 Halvorn", "---", "退出 Halvorn"}));
    call(kTray, "configure",
         QVariantMap{{"show", "Show"}, {"hide", "Hide"}, {"quit", "Quit"}, {"screenshot", "Capture"},
                     {"screenshotShortcut", "Ctrl+Alt+A"}, {"screenshotHotkeyKey", 65}});
    // The window is hidden, so the first item carries the "show" text. The shortcut follows the
    // capture text after a TAB, which Qt menus set apart in the shortcut column.
    EXPECT_EQ(menuTexts(), (QStringList{"Show", "Capture\tCtrl+Alt+A", "---", "Quit"}));
    // Labels and the capture item follow different rules. An empty "show" and a "quit" that is not
    // text keep the earlier labels, while the capture item is rebuilt from this call alone and so
    // loses its shortcut.
    call(kTray, "configure", QVariantMap{{"show", ""}, {"quit", 3}, {"screenshot", "Capture"}});
    EXPECT_EQ(menuTexts(), (QStringList{"Show", "Capture", "---", "Quit"})) << "empty texts keep labels; no TAB";
    window_.show();
    // The same item switches to the "hide" text while the window is visible.
    EXPECT_EQ(menuTexts().first(), "Hide");
    window_.hide();
    call(kTray, "configure", QVariant());
    EXPECT_EQ(menuTexts(), (QStringList{"Show", "---", "Quit"})) << "no capture text removes the item";
}

TEST_F(ChannelHostTest, FilesOnTheClipboardAreExistingFilesOnly)
{
    testsupport::TempDir dir;
    QFile a(dir.file("a.txt"));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.close();
    QDir(dir.path()).mkdir("folder");

    // With no existing path left in the list, the call answers false.
    EXPECT_EQ(call(kClipboard, "writeFiles", QVariantMap{{"paths", QVariantList{dir.file("missing")}}}), false);
    EXPECT_EQ(call(kClipboard, "writeFiles", QVariantMap{}), false);
    // Of the five entries, the number, the empty text and the missing path are dropped. The file
    // and the folder remain, which gives the two URLs below.
    EXPECT_EQ(call(kClipboard, "writeFiles", QVariantMap{{"paths", QVariantList{dir.file("a.txt"), 5, "", dir.file("missing"), dir.file("folder")}}}),
              true);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls().size(), 2) << "the folder goes on the clipboard too";
    // GNOME's file manager reads this format: the word "copy" on the first line, then the file
    // URLs.
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));

    // Reads back what writeFiles has just put there, so the folder is present on the clipboard and
    // is filtered out on reading.
    EXPECT_EQ(call(kClipboard, "readFiles"), QVariant(QVariantList{dir.file("a.txt")})) << "folders are left out";
    EXPECT_FALSE(call(kClipboard, "readImage").isValid()) << "files win over an image";
}

TEST_F(ChannelHostTest, ImagesGoOnTheClipboardOverWhiteAndComeBackAsPng)
{
    QImage source(4, 4, QImage::Format_ARGB32);
    // One opaque red pixel on a transparent ground lets the read-back tell kept colour from filled
    // background.
    source.fill(Qt::transparent);
    source.setPixelColor(0, 0, Qt::red);
    const QByteArray png = testsupport::pngBytes(source);

    // Bytes that do not decode and a missing "bytes" entry are answered with false rather than an
    // error.
    EXPECT_EQ(call(kClipboard, "writeImage", QVariantMap{{"bytes", QByteArray("not an image")}}), false);
    EXPECT_EQ(call(kClipboard, "writeImage", QVariantMap{}), false);
    EXPECT_EQ(call(kClipboard, "writeImage", QVariantMap{{"bytes", png}}), true);

    const QVariantMap read = call(kClipboard, "readImage").toMap();
    EXPECT_EQ(read.value("ext"), "png");
    QImage back;
    ASSERT_TRUE(back.loadFromData(read.value("bytes").toByteArray(), "PNG"));
    EXPECT_EQ(back.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(back.pixelColor(2, 2), QColor(Qt::white)) << "transparent parts become white";
}

TEST_F(ChannelHostTest, AdoptAnswersWhetherTheProcessWasRecorded)
{
    QProcess child;
    // With exec the shell becomes the sleep, so the pid handed over is the long-running process
    // itself and kill() below leaves no sleep behind.
    child.start("/bin/sh", {"-c", "exec sleep 30"});
    ASSERT_TRUE(child.waitForStarted());
    QProcess ended;
    ended.start("/bin/true");
    ASSERT_TRUE(ended.waitForFinished());

    EXPECT_EQ(call(kReaper, "adopt", QVariantMap{{"pid", qlonglong(child.processId())}}), true);
    EXPECT_EQ(call(kReaper, "adopt", QVariantMap{{"pid", 0}}), false);
    EXPECT_EQ(call(kReaper, "adopt", QVariant()), false);
    EXPECT_EQ(call(kReaper, "adopt", QVariantMap{{"pid", qlonglong(ended.processId())}}), false);
    // Checked while the child still runs. The reaper is a single instance for the whole process,
    // so the test looks for its own pid and not for an exact list.
    EXPECT_TRUE(ChildReaper::instance().adopted().contains(child.processId()));
    child.kill();
    child.waitForFinished();
}

TEST_F(ChannelHostTest, UnknownMethodsAndUnservedChannelsAnswerNotImplemented)
{
    for (const QString& channel : {kWindow, kTray, kClipboard, kReaper}) {
        EXPECT_TRUE(missing(channel, "noSuchMethod")) << channel.toStdString();
        EXPECT_TRUE(missing(channel, "SetLoginMode")) << "names are case-sensitive";
    }
    // No handler is registered for these channels at all, yet the app gets the same exception as
    // for an unknown method on a served one.
    for (const char* channel : {"recorder", "back"})
        EXPECT_TRUE(missing(QString("com.brightmoor.halvorn/") + channel, "start")) << channel;
}

TEST_F(ChannelHostTest, ALinkFromALaterStartReachesTheAppsLinksChannel)
{
    QList<MethodCall> received;
    // The MethodChannel is a temporary; the handler stays registered with the messenger after it
    // is gone.
    MethodChannel(&link_.app(), "app_links/messages").setMethodCallHandler([&](MethodCall c) -> Task<MethodReply> {
        received.append(c);
        co_return MethodResult::success();
    });
    // Here the call runs the other way, from runner to app, and arrives through the event loop,
    // hence the wait.
    host_.deliverLink("halvorn://u/42");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received[0].method, "onLink");
    EXPECT_EQ(received[0].arguments, QVariant(QVariantMap{{"url", "halvorn://u/42"}}));
}

// Records which channels get a handler, in order, and what each answers.
class RecordingMessenger final : public BinaryMessenger {
public:
    // Drops whatever the host sends; only its handlers matter here.
    void send(const QString&, const QByteArray&, std::function<void(const QByteArray&)>) override {}
    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override
    {
        // An empty handler means removal. The order list grows on registration only, so it still
        // shows the sequence after handlers have gone.
        if (handler) {
            order.append(channel);
            handlers[channel] = std::move(handler);
        } else {
            handlers.remove(channel);
        }
    }
    // The raw reply; empty bytes are the not-implemented envelope.
    std::optional<QByteArray> answer(const QString& channel, const QString& method, const QVariant& args)
    {
        // Stays empty when the channel has no handler or no reply comes, which keeps those cases
        // apart from a reply of zero bytes.
        std::optional<QByteArray> reply;
        if (!handlers.contains(channel)) return reply;
        handlers[channel](StandardMethodCodec::encodeCall(method, args), BinaryReply([&](const QByteArray& b) { reply = b; }));
        testsupport::spinUntil([&] { return reply.has_value(); });
        return reply;
    }
    QStringList order;
    QMap<QString, BinaryMessageHandler> handlers;
};

TEST(ChannelHostChannels, EightChannelsInOrderAndTheNativeWindowOnesAnswerNotImplemented)
{
    // Messenger, settings and window live outside the inner block, so they outlast the host and
    // its clean-up can be checked afterwards.
    RecordingMessenger messenger;
    testsupport::TempDir settings;
    RunnerWindow window(PlacementStore(settings.file("runner.ini")), false);
    {
        // Without a tray the host still registers the tray channel, as the expected order shows.
        ChannelHost host(messenger, window, nullptr, ChildReaper::instance());
        QStringList expected;
        for (const char* c : {"window", "imageviewer", "zandel", "minibrowser", "tray", "clipboard", "childreaper", "screenshot"})
            expected.append(QString("com.brightmoor.halvorn/") + c);
        EXPECT_EQ(messenger.order, expected);

        struct Case {
            const char* channel;
            const char* method;
            QVariant args;
        } cases[] = {
            {"zandel", "open", QVariantMap{{"host", "a.example"}}},
            {"zandel", "closeAll", QVariant()},
            {"minibrowser", "render", QVariantMap{{"url", "https://a.example"}, {"script", "1"}}},
            {"minibrowser", "clearAll", QVariant()},
        };
        for (const Case& c : cases) {
            const auto reply = messenger.answer(QString("com.brightmoor.halvorn/") + c.channel, c.method, c.args);
            ASSERT_TRUE(reply) << c.channel << " " << c.method;
            // The messenger hands back undecoded bytes, so not implemented appears as an empty
            // reply instead of the exception that MethodChannel raises.
            EXPECT_TRUE(reply->isEmpty()) << c.channel << " " << c.method << " answers not implemented";
        }
    }
    EXPECT_TRUE(messenger.handlers.isEmpty()) << "the host takes its handlers with it";
}

} // namespace
