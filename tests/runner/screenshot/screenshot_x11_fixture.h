#pragma once
// The runner's screenshot channel on the X server this test program draws on (xvfb-run with
// QT_QPA_PLATFORM=xcb), with openbox managing plain coloured client windows: the real channel
// host with its tray and main window, the app's side of the channel recording "onAction", and
// xdotool (XTest) moving the pointer and pressing keys. Skips on any other platform.

#include "platform/channels/binary_messenger.h"
#include "runner/channels/channel_host.h"
#include "runner/screenshot/screenshot_overlay.h"
#include "runner/tray/tray_icon.h"
#include "runner/window/runner_window.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QVariantMap>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

class ScreenshotX11Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QVariant call(const QString& method, const QVariant& args = QVariant());
    ScreenshotOverlay& shots() { return host_->screenshot(); }
    OverlayWindow* overlay() { return shots().window(); }
    // Waits until a capture's window is on the screen.
    bool waitOpen();
    // Waits for the n-th "onAction" of this test.
    bool waitEvents(int n);
    // The tray menu's screenshot entry, as the user picks it.
    void chooseTrayScreenshot();

    // A top-level window filled with one colour, placed by the window manager at `frame`'s
    // client area; waits until the server lists it.
    QWidget* client(const QColor& colour, const QRect& geometry);
    // Overlay coordinates to the screen and back (the virtual screen starts at 0, 0 here).
    void xdo(const QStringList& args);
    void moveTo(QPoint p);
    void click(QPoint p, const char* button = "1");
    void drag(QPoint from, QPoint to);
    void key(const QString& name);
    // The centre of the first toolbar item with that id.
    QPoint item(const QString& id);
    // The whole screen as the server shows it, saved when HALVORN_SCREENS_DIR is set.
    QImage screen(const QString& name = QString());

    testsupport::TempDir settings_;
    // The snaps' temporary folder: the shared one also holds other programs' snaps.
    testsupport::TempDir temp_;
    QByteArray previousTemp_;
    std::unique_ptr<ChannelLink> link_;
    std::unique_ptr<RunnerWindow> window_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<ChannelHost> host_;
    QList<QVariantMap> events_;
    std::vector<std::unique_ptr<QWidget>> clients_;
};
