// The overlay where only the desktop portal gives a picture (a Wayland session; here the
// offscreen platform), against a stand-in portal on the session bus that answers with a
// fixture PNG: the overlay opens over that picture, a click selects the whole screen, Space
// does nothing and Enter copies the picture; a refused portal request shows and sends nothing.
#include "runner/channels/channel_host.h"

#include "platform/channels/channel_names.h"
#include "runner/reaper/child_reaper.h"
#include "runner/screenshot/screenshot_overlay.h"
#include "runner/window/runner_window.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::spinUntil;

// Q_CLASSINFO sets the D-Bus interface under which the slot is exported, so callers reach it as
// they would the desktop portal. The test steers the answer through picture and reads requests to
// see how often it was asked.
class PortalStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    QString picture; // empty: the user refused
    int requests = 0;

public slots:
    // Qt fills the trailing QDBusMessage with the incoming call; it isn't an argument the caller
    // sends. The method returns just the request path, and the outcome follows as a Response
    // signal on that path.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& message)
    {
        ++requests;
        // The caller can work out the path beforehand from its bus name and token: sender ":1.42"
        // with token "t1" gives ".../request/1_42/t1". Any other spelling would leave the signal
        // unheard.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
        QDBusMessage response = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
        // Code 0 carries the picture as a file URL; code 1 reports a refusal with an empty one.
        response << uint(picture.isEmpty() ? 1 : 0)
                 << QVariantMap{{"uri", picture.isEmpty() ? QString() : QUrl::fromLocalFile(picture).toString()}};
        // Sent from the event loop, after this method has returned, so that the reply with the
        // path goes out before the signal. The lambda keeps its own copy of the message.
        QTimer::singleShot(0, [response] { QDBusConnection::sessionBus().send(response); });
        return QDBusObjectPath(path);
    }
};

namespace {

// Joins the portal on the session bus to a channel host and records what the host sends to the
// app. The portal has to be registered before a capture asks for it.
class ScreenshotPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) GTEST_SKIP() << "needs a session bus (run through hvtest or dbus-run-session)";
        if (QGuiApplication::platformName() == "xcb") GTEST_SKIP() << "the portal serves sessions without X11";
        // The object is in place before the name is claimed, so a caller that finds the service
        // also finds the object.
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", &portal_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
        MethodChannel(&link_.app(), ChannelNames::screenshot).setMethodCallHandler([this](MethodCall c) -> Task<MethodReply> {
            events_.append(c.arguments.toMap());
            co_return MethodResult::success();
        });
    }
    // GoogleTest runs this after a skipped SetUp() too, when nothing may have been registered.
    void TearDown() override
    {
        QDBusConnection::sessionBus().unregisterService("org.freedesktop.portal.Desktop");
        QDBusConnection::sessionBus().unregisterObject("/org/freedesktop/portal/desktop");
    }
    QVariant call(const QString& method, const QVariant& args = QVariant())
    {
        return testsupport::runTask(MethodChannel(&link_.app(), ChannelNames::screenshot).invokeMethod(method, args));
    }

    PortalStandIn portal_;
    testsupport::TempDir dir_;
    ChannelLink link_;
    RunnerWindow window_{PlacementStore(dir_.file("runner.ini")), false};
    ChannelHost host_{link_.runner(), window_, nullptr, ChildReaper::instance()};
    QList<QVariantMap> events_;
};

TEST_F(ScreenshotPortalTest, ThePortalsPictureOpensTheOverlayAndACopyCarriesItWhole)
{
    // The picture has the size of the whole virtual desktop, so the later comparison can be made
    // pixel for pixel without scaling.
    const QSize size = QGuiApplication::primaryScreen()->virtualGeometry().size();
    QImage fixture(size, QImage::Format_RGB32);
    fixture.fill(QColor(0x33, 0x66, 0xCC));
    // Two differently coloured halves make a shifted or cropped copy visible, which a single
    // colour would not. The temporary painter ends with this statement, before the image is saved.
    QPainter(&fixture).fillRect(0, 0, size.width() / 2, size.height(), QColor(0x2E, 0x9E, 0x5B));
    portal_.picture = dir_.file("portal.png");
    ASSERT_TRUE(fixture.save(portal_.picture));

    EXPECT_EQ(call("capture", QVariantMap{{"sendToCurrent", true}}), QVariant());
    // The capture call can be answered before the portal's picture has arrived, so the window is
    // waited for separately.
    ASSERT_TRUE(spinUntil([&] { return host_.screenshot().window() != nullptr; }));
    OverlayWindow* overlay = host_.screenshot().window();
    // With an overlay open, a second capture must neither replace the window nor reach the portal,
    // hence the request count of one.
    call("capture");
    EXPECT_EQ(host_.screenshot().window(), overlay) << "one capture at a time";
    EXPECT_EQ(portal_.requests, 1);

    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_EQ(overlay->stage(), OverlayStage::Selected);
    EXPECT_EQ(overlay->selection(), QRect(QPoint(0, 0), size)) << "no window list: a click selects the screen";
    QTest::keyClick(overlay, Qt::Key_Space);
    EXPECT_FALSE(overlay->appHidden()) << "the main window cannot be left out here";
    QTest::keyClick(overlay, Qt::Key_Return);
    // The copy is reported to the app as an event. Its path is empty because no file was saved,
    // and directiveId is empty because no directive was chosen.
    ASSERT_TRUE(spinUntil([&] { return events_.size() == 1; }));
    EXPECT_EQ(events_[0], (QVariantMap{{"action", "copy"}, {"path", ""}, {"directiveId", ""}}));
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), fixture);

    // An empty picture makes the portal refuse. That a second request arrives at all also shows
    // that the finished copy has made room for a new capture.
    portal_.picture.clear();
    call("capture");
    ASSERT_TRUE(spinUntil([&] { return portal_.requests == 2; }));
    // The count rises before the Response is sent, so the refusal needs some event processing to
    // arrive before its lack of effect can be checked.
    testsupport::processEvents(10);
    EXPECT_EQ(host_.screenshot().window(), nullptr) << "a refused picture shows nothing";
    EXPECT_EQ(events_.size(), 1) << "and sends nothing";
}

} // namespace

#include "screenshot_portal_test.moc"
