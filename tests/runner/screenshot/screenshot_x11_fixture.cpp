/*
 * Runs the real channel host, tray and main window against a live X server and drives them through
 * xdotool. SetUp builds these objects and records each "onAction" in events_; TearDown closes an
 * open overlay and destroys them in reverse order. Input helpers send a command and then let the
 * runner handle events, but its effect may come later, so tests wait for the state they expect.
 * Client windows stay owned by the fixture until TearDown.
 */
#include "tests/runner/screenshot/screenshot_x11_fixture.h"

#include "platform/channels/channel_names.h"
#include "runner/reaper/child_reaper.h"
#include "runner/screenshot/screen_grab.h"
#include "tests/support/run_task.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <xcb/xcb.h>

using testsupport::spinUntil;

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A window manager owns the selection WM_S0 for screen 0, so an owner means one is running. The
// check uses its own connection, apart from the toolkit's.
bool managerRunning()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 5, "WM_S0"), nullptr);
        if (a) {
            xcb_get_selection_owner_reply_t* o =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
            owned = o && o->owner != XCB_NONE;
            free(o);
            free(a);
        }
    }
    // xcb_connect returns an object even when it fails, so it is released on both paths.
    xcb_disconnect(c);
    return owned;
}

} // namespace

void ScreenshotX11Test::SetUp()
{
    if (!onX11()) GTEST_SKIP() << "needs the X11 platform (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    if (!managerRunning() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs a window manager (with_openbox.sh) and xdotool";
    // Null means TMPDIR was unset; TearDown then removes the variable instead of leaving it empty.
    previousTemp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp_.path().toUtf8());
    link_ = std::make_unique<ChannelLink>();
    window_ = std::make_unique<RunnerWindow>(PlacementStore(settings_.file("runner.ini")), false);
    tray_ = std::make_unique<TrayIcon>(window_.get());
    // The host refers to the link, window and tray, so it is built last and destroyed first.
    host_ = std::make_unique<ChannelHost>(link_->runner(), *window_, tray_.get(), ChildReaper::instance());
    MethodChannel(&link_->app(), ChannelNames::screenshot).setMethodCallHandler([this](MethodCall c) -> Task<MethodReply> {
        if (c.method == QLatin1String("onAction")) events_.append(c.arguments.toMap());
        co_return MethodResult::success();
    });
    // Out of the way of the clients and the overlay's first hover.
    xdo({"mousemove", "1590", "990"});
}

void ScreenshotX11Test::TearDown()
{
    // TearDown also runs after a skipped SetUp. Without a host nothing was built, TMPDIR was not
    // touched, and overlay() would dereference null.
    if (!host_) return;
    if (previousTemp_.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", previousTemp_);
    // A test that stopped early may leave its capture open; Escape ends it while the host still
    // exists.
    if (overlay()) key("Escape");
    spinUntil([this] { return overlay() == nullptr; }, 5000);
    clients_.clear();
    host_.reset();
    tray_.reset();
    window_.reset();
    link_.reset();
    testsupport::processEvents();
}

QVariant ScreenshotX11Test::call(const QString& method, const QVariant& args)
{
    return testsupport::runTask(MethodChannel(&link_->app(), ChannelNames::screenshot).invokeMethod(method, args));
}

bool ScreenshotX11Test::waitOpen()
{
    return spinUntil([this] { return overlay() && overlay()->isVisible() && !overlay()->hoverRect().isEmpty(); }, 10'000);
}

// Counts from the start of the test, so a test with several captures passes its earlier count plus
// one.
bool ScreenshotX11Test::waitEvents(int n)
{
    return spinUntil([&] { return events_.size() >= n; }, 10'000);
}

void ScreenshotX11Test::chooseTrayScreenshot()
{
    tray_->setScreenshotLabels("Screenshot", "Alt+Shift+S");
    // Rebuilds the menu with the label just set, so that the search below finds the entry whatever
    // an earlier "configure" sent.
    tray_->refreshMenu();
    for (QAction* a : tray_->menu()->actions())
        if (a->text().startsWith("Screenshot")) return a->trigger();
    ADD_FAILURE() << "the tray menu has no screenshot entry";
}

QWidget* ScreenshotX11Test::client(const QColor& colour, const QRect& geometry)
{
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle("client " + colour.name());
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    w->setGeometry(geometry);
    w->show();
    const quint32 id = quint32(w->winId());
    QStringList seen;
    const bool listed = spinUntil([id, &seen] {
        // A new grab for each try reads the server's current window list; `seen` is cleared too,
        // so a failure reports the last try only.
        ScreenGrab grab;
        seen.clear();
        for (const SnapWindow& s : grab.windows()) {
            if (s.id == id) return true;
            seen << QString::number(s.id);
        }
        return false;
    }, 10'000);
    EXPECT_TRUE(listed) << "the window manager lists the client " << id << " (visible " << w->isVisible() << "), only "
                        << seen.join(' ').toStdString();
    // Placed where asked, also partly off the screen.
    xdo({"windowmove", "--sync", QString::number(id), QString::number(geometry.x()), QString::number(geometry.y())});
    spinUntil([&] { return w->geometry().topLeft() == geometry.topLeft(); }, 5000);
    testsupport::processEvents();
    // The fixture takes ownership. The returned pointer stays valid until TearDown, even as more
    // clients are added, because only the unique_ptrs move.
    clients_.push_back(std::move(w));
    return clients_.back().get();
}

void ScreenshotX11Test::xdo(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10'000);
    testsupport::processEvents();
}

void ScreenshotX11Test::moveTo(QPoint p)
{
    xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
    // Waits until the server reports the new position, so a button press sent next lands there.
    spinUntil([&] { return QCursor::pos() == p; }, 5000);
    testsupport::processEvents();
}

void ScreenshotX11Test::click(QPoint p, const char* button)
{
    moveTo(p);
    xdo({"click", button});
    testsupport::processEvents();
}

void ScreenshotX11Test::drag(QPoint from, QPoint to)
{
    moveTo(from);
    xdo({"mousedown", "1"});
    // The stop halfway makes the drag arrive as several moves: from (300, 300) to (500, 450) it
    // passes (400, 375).
    moveTo((from + to) / 2);
    moveTo(to);
    xdo({"mouseup", "1"});
    testsupport::processEvents();
}

void ScreenshotX11Test::key(const QString& name)
{
    xdo({"key", name});
    testsupport::processEvents();
}

// Several directive chips share one id, and the first is taken. If none matches, the test is
// marked failed but goes on with the point (0, 0).
QPoint ScreenshotX11Test::item(const QString& id)
{
    if (overlay())
        for (const ToolbarItem& i : overlay()->toolbar())
            if (i.id == id) return i.rect.center();
    ADD_FAILURE() << "no toolbar item " << id.toStdString();
    return {};
}

QImage ScreenshotX11Test::screen(const QString& name)
{
    ScreenGrab grab;
    // Covers all monitors, and reads what the server shows instead of asking the widgets to paint.
    QImage image = grab.read(QGuiApplication::primaryScreen()->virtualGeometry());
    const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    if (!name.isEmpty() && !dir.isEmpty()) image.save(dir + "/" + name + ".png");
    return image;
}
