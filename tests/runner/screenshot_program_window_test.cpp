// The screenshot as a new user takes it in the built program: the tray icon's menu entry
// "Screenshot" opens the overlay over the frozen screen, a click picks Halvorn's own window, the
// box tool draws on it and Enter copies; another program then pastes exactly that picture from
// the clipboard.
#include "tests/runner/halvorn_window_fixture.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

using testsupport::spinUntil;

// What a pasting program gets for `target` from the clipboard's owner; empty when nothing.
QByteArray pasteFromClipboard(const QString& display, const char* target)
{
    xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
    QByteArray bytes;
    if (xcb_connection_has_error(c)) return bytes;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      0, nullptr);
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    };
    const xcb_atom_t clipboard = atom("CLIPBOARD"), type = atom(target), into = atom("HALVORN_PASTE");
    xcb_convert_selection(c, w, clipboard, type, into, XCB_CURRENT_TIME);
    xcb_flush(c);
    bool answered = false, stored = false;
    spinUntil([&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                answered = true;
                stored = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property != XCB_NONE;
            }
            free(e);
        }
        return answered;
    }, 20'000);
    if (stored) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(c, xcb_get_property(c, 1, w, into, XCB_ATOM_ANY, 0, 1 << 24), nullptr);
        if (p && p->type == type)
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
        free(p);
    }
    xcb_disconnect(c);
    return bytes;
}

// The widest run of the toolbar's fill colour: the bar (the size label is far narrower).
QRect toolbarIn(const QImage& screen)
{
    const QRgb bar = qRgb(0x25, 0x24, 0x22);
    QRect found;
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x < screen.width(); ++x) {
            run = screen.pixel(x, y) == bar ? run + 1 : 0;
            if (run == 200) found |= QRect(x - 199, y, 200, 1);
            else if (run > 200) found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

class ScreenshotProgramWindowTest : public HalvornWindowTest {
protected:
    QString trayIcon()
    {
        QString icon;
        spinUntil([&] {
            for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(halvornPid())}).split('\n', Qt::SkipEmptyParts)) {
                const QSize s = windowSize(w);
                if (s.width() <= 64 && s.height() <= 64) icon = w;
            }
            return !icon.isEmpty();
        }, 30'000);
        return icon;
    }
    QImage grabScreen()
    {
        const QString path = tmp_.file(QString("screen-%1.png").arg(++shots_));
        return x_.screenshot(path) ? QImage(path).convertToFormat(QImage::Format_RGB32) : QImage();
    }
    QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(x_.environment());
        p.start(program, args);
        p.waitForFinished(10'000);
        return QString::fromLatin1(p.readAllStandardOutput());
    }
    // The client area on the screen, as the server has it.
    QRect geometryOf(const QString& w)
    {
        const QString info = run("xwininfo", {"-id", w});
        const auto field = [&info](const char* name) { return info.section(name, 1).section('\n', 0, 0).trimmed().toInt(); };
        return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
    }
    // The decoration around a client window: left, right, top, bottom.
    QList<int> frameExtents(const QString& w)
    {
        QList<int> out;
        for (const QString& n : run("xprop", {"-id", w, "_NET_FRAME_EXTENTS"}).section('=', 1).split(',', Qt::SkipEmptyParts))
            out << n.trimmed().toInt();
        return out;
    }
    void mouse(const QStringList& steps) { x_.xdotool(steps); }
    int visibleWindows()
    {
        return int(x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(halvornPid())}).split('\n', Qt::SkipEmptyParts).size());
    }

    testsupport::TempDir tmp_;
    int shots_ = 0;
};

TEST_F(ScreenshotProgramWindowTest, TheTrayEntryPicksTheWindowABoxIsDrawnThePastedPictureIsExactlyItAndItGoesToBensChat)
{
    if (const QString absent = XServer::missing({"trayer", "import"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    ASSERT_TRUE(x_.startTray()) << "no tray host";
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(1'500);
    // Ben's chat is open, so the copy can be pasted into it at the end.
    ASSERT_TRUE(openBySearch(main, "Ben Demo")) << output_.toStdString();
    const int shown = output_.lastIndexOf("[chat_room] shown ");
    const QString benChat = QString::fromUtf8(output_.mid(shown + 18, output_.indexOf(' ', shown + 18) - shown - 18));
    ASSERT_FALSE(benChat.isEmpty());
    pause(800);
    const QString icon = trayIcon();
    ASSERT_FALSE(icon.isEmpty());
    const QRect client = geometryOf(main);
    const QPoint centre = client.center();

    // The entry follows show/hide: Down twice from no selection. The app names it once it runs,
    // so the menu is opened again until the overlay covers the screen.
    QImage before;
    const auto overlayOpen = [&] {
        for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn Screenshot$"}).split('\n', Qt::SkipEmptyParts))
            if (windowSize(w) == QSize(1600, 1000)) return true;
        return false;
    };
    for (int attempt = 0; attempt < 10 && !overlayOpen(); ++attempt) {
        before = grabScreen();
        const int windows = visibleWindows();
        mouse({"mousemove", "--window", icon, "6", "6", "click", "3"});
        if (!spinUntil([&] { return visibleWindows() > windows; }, 5000)) continue;
        mouse({"key", "Down", "Down", "Return"});
        spinUntil(overlayOpen, 3000);
    }
    ASSERT_TRUE(overlayOpen()) << "the tray's Screenshot opens the overlay";

    mouse({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    QRect bar;
    ASSERT_TRUE(spinUntil([&] { return !(bar = toolbarIn(grabScreen())).isEmpty(); }, 20'000)) << "a click selects the window";
    saveScreen("screenshot-program-selected", 0);
    // The box tool is the bar's first item.
    const QPoint boxTool(bar.x() + 8 + 17, bar.center().y());
    mouse({"mousemove", QString::number(boxTool.x()), QString::number(boxTool.y()), "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return grabScreen().pixel(boxTool + QPoint(-12, -12)) == qRgb(0xFF, 0x81, 0x2A); }, 20'000))
        << "the box tool is active";
    const QPoint from = centre - QPoint(60, 40), to = centre + QPoint(60, 40);
    mouse({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
    mouse({"mousemove", QString::number(centre.x()), QString::number(centre.y())});
    mouse({"mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    const QRgb red = qRgb(0xD9, 0x43, 0x3E);
    ASSERT_TRUE(spinUntil([&] { return grabScreen().pixel(from) == red; }, 20'000)) << "the box is drawn";
    saveScreen("screenshot-program-box", 0);
    mouse({"key", "Return"});
    ASSERT_TRUE(spinUntil([&] { return !overlayOpen(); }, 20'000)) << "Enter copies and closes";

    const QImage pasted = QImage::fromData(pasteFromClipboard(x_.display(), "image/png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(pasted.isNull()) << "the clipboard holds an image";

    // The window's frame: its client area and the decoration around it.
    const QList<int> e = frameExtents(main);
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(pasted.size(), QSize(client.width() + e[0] + e[1], client.height() + e[2] + e[3]));
    const QPoint origin = client.topLeft() - QPoint(e[0], e[2]);
    EXPECT_EQ(pasted.pixel(from - origin), red) << "the box's corner";
    EXPECT_EQ(pasted.pixel(QPoint(centre.x(), from.y()) - origin), red) << "its top edge";
    for (const QPoint& p : {QPoint(client.x() + 20, client.bottom() - 20), QPoint(client.right() - 20, client.y() + 20)})
        EXPECT_EQ(pasted.pixel(p - origin), before.pixel(p)) << "undimmed, as the screen showed it: " << p.x() << "," << p.y();

    // Pasted into Ben's composer and sent: his chat gets the picture.
    x_.xdotool({"windowactivate", "--sync", main});
    key(main, "ctrl+v");
    pause(1'500);
    saveScreen("screenshot-pasted-in-composer", 300);
    key(main, "Return");
    EXPECT_TRUE(spinUntil([&] {
        for (const auto& frame : service_->storedFrames(benChat))
            if (frame.dump().find("\"image\"") != std::string::npos) return true;
        return false;
    }, 30'000)) << "the pasted picture did not reach Ben's chat";
    saveScreen("screenshot-sent-to-ben", 1'000);
}

} // namespace
