// The screenshot as a new user takes it in the built program: the tray icon's menu entry
// "Screenshot" opens the overlay over the frozen screen, a click picks Halvorn's own window, the
// toolbar's box, arrow and masking pen draw on it and Enter copies; another program then pastes
// exactly that picture from the clipboard, and Ben's chat gets it.
#include "tests/runner/halvorn_window_fixture.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include <xcb/xcb.h>

#include <algorithm>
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

TEST_F(ScreenshotProgramWindowTest, TheTrayEntryPicksTheWindowABoxAnArrowAndAMaskAreDrawnThePastedPictureIsExactlyItAndItGoesToBensChat)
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
    const auto overlayOpen = [&] {
        for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn Screenshot$"}).split('\n', Qt::SkipEmptyParts))
            if (windowSize(w) == QSize(1600, 1000)) return true;
        return false;
    };
    for (int attempt = 0; attempt < 10 && !overlayOpen(); ++attempt) {
        const int windows = visibleWindows();
        mouse({"mousemove", "--window", icon, "6", "6", "click", "3"});
        if (!spinUntil([&] { return visibleWindows() > windows; }, 5000)) continue;
        mouse({"key", "Down", "Down", "Return"});
        spinUntil(overlayOpen, 3000);
    }
    ASSERT_TRUE(overlayOpen()) << "the tray's Screenshot opens the overlay";

    const auto moveTo = [&](QPoint p) { mouse({"mousemove", QString::number(p.x()), QString::number(p.y())}); };
    const auto stroke = [&](QPoint from, QPoint to) {
        moveTo(from);
        mouse({"mousedown", "1"});
        moveTo((from + to) / 2);
        moveTo(to);
        mouse({"mouseup", "1"});
    };
    moveTo(centre);
    mouse({"click", "1"});
    QRect bar;
    ASSERT_TRUE(spinUntil([&] { return !(bar = toolbarIn(grabScreen())).isEmpty(); }, 20'000)) << "a click selects the window";
    // The frozen window as the overlay shows it undimmed, before anything is drawn.
    const QImage frozen = grabScreen();
    saveScreen("screenshot-program-selected", 0);

    // The toolbar by its layout: 8 px padding, 34 px icons and 30 px swatches 4 px apart, the
    // pen's swatches after it while it is active. The bar is right-aligned, so it is found again
    // whenever its items change; an active tool shows the accent in its corner (a swatch a ring,
    // seen in the stroke it draws).
    const QRgb accent = qRgb(0xFF, 0x81, 0x2A);
    const auto pick = [&](int fromBarLeft, const char* what, bool tool = true) {
        const QPoint at(bar.x() + fromBarLeft, bar.center().y());
        moveTo(at);
        mouse({"click", "1"});
        EXPECT_TRUE(spinUntil([&] {
            const QImage now = grabScreen();
            bar = toolbarIn(now);
            return !bar.isEmpty() && (!tool || now.pixel(bar.x() + fromBarLeft - 12, bar.center().y() - 12) == accent);
        }, 20'000)) << what << " is active";
    };
    const QRgb red = qRgb(0xD9, 0x43, 0x3E), mask = qRgb(0x14, 0x13, 0x12);
    pick(8 + 17, "the box tool");
    const QPoint boxFrom = centre - QPoint(60, 40), boxTo = centre + QPoint(60, 40);
    stroke(boxFrom, boxTo);
    ASSERT_TRUE(spinUntil([&] { return grabScreen().pixel(boxFrom) == red; }, 20'000)) << "the box is drawn";
    pick(8 + 34 + 4 + 34 + 4 + 17, "the arrow tool");
    const QPoint arrowFrom = centre + QPoint(-200, 100), arrowTo = centre + QPoint(-60, 100);
    stroke(arrowFrom, arrowTo);
    const QPoint shaft = (arrowFrom + arrowTo) / 2;
    ASSERT_TRUE(spinUntil([&] { return grabScreen().pixel(shaft) == red; }, 20'000)) << "the arrow is drawn";
    pick(8 + 34 + 4 + 17, "the pen");
    // The swatches: red, white, then the mask.
    pick(8 + 34 + 4 + 34 + 4 + 30 + 4 + 30 + 4 + 15, "the mask", false);
    const QPoint maskFrom = centre + QPoint(100, -100), maskTo = centre + QPoint(220, -100);
    stroke(maskFrom, maskTo);
    const QPoint masked = (maskFrom + maskTo) / 2;
    ASSERT_TRUE(spinUntil([&] { return grabScreen().pixel(masked) == mask; }, 20'000)) << "the line is masked";
    saveScreen("screenshot-program-strokes", 0);
    mouse({"key", "Return"});
    ASSERT_TRUE(spinUntil([&] { return !overlayOpen(); }, 20'000)) << "Enter copies and closes";

    const QImage pasted = QImage::fromData(pasteFromClipboard(x_.display(), "image/png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(pasted.isNull()) << "the clipboard holds an image";

    // The window's frame: its client area and the decoration around it.
    const QList<int> e = frameExtents(main);
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(pasted.size(), QSize(client.width() + e[0] + e[1], client.height() + e[2] + e[3]));
    const QPoint origin = client.topLeft() - QPoint(e[0], e[2]);
    const struct {
        const char* what;
        QPoint at;
        QRgb colour;
    } drawn[] = {{"the box's corner", boxFrom, red},
                 {"its top edge", QPoint(centre.x(), boxFrom.y()), red},
                 {"the arrow's shaft", shaft, red},
                 {"the arrow's head", arrowTo - QPoint(3, 0), red},
                 {"the mask", masked, mask},
                 {"the mask's start", maskFrom + QPoint(2, 4), mask}};
    for (const auto& d : drawn) {
        EXPECT_EQ(pasted.pixel(d.at - origin), d.colour) << d.what;
        EXPECT_NE(frozen.pixel(d.at), d.colour) << d.what << " was not there before";
    }
    // Everywhere else the pasted picture is the frozen window: away from the strokes, and
    // inside the frame, the handles, the size label and the toolbar the overlay drew.
    const QRect strokes[] = {QRect(boxFrom, boxTo).adjusted(-4, -4, 4, 4), QRect(arrowFrom, arrowTo).adjusted(-4, -10, 4, 10),
                             QRect(maskFrom, maskTo).adjusted(-12, -12, 12, 12)};
    const QRect frame(origin, pasted.size());
    const QRect inner = frame.adjusted(6, 6, -6, -6);
    const QRect label(frame.topLeft(), QSize(200, 40));
    int differing = 0, compared = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QPoint p(x, y);
            if (bar.adjusted(-40, -40, 40, 40).contains(p) || label.contains(p)) continue;
            if (std::any_of(std::begin(strokes), std::end(strokes), [&](const QRect& r) { return r.contains(p); })) continue;
            ++compared;
            if (pasted.pixel(p - origin) != frozen.pixel(p)) ++differing;
        }
    EXPECT_GT(compared, inner.width() * inner.height() / 2);
    EXPECT_EQ(differing, 0) << "pixels changed away from the strokes";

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
