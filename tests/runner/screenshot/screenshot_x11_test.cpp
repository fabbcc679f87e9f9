// The overlay on a real X server, driven the way a user drives it: the tray entry, the hotkey
// and the channel's "capture" open it; the pointer picks a window or drags a region; the
// toolbar draws and ends the capture; the app hears exactly one "onAction" for each capture.
#include "tests/runner/screenshot/screenshot_x11_fixture.h"

#include "runner/hotkey/x11_hotkey_backend.h"
#include "runner/screenshot/screen_grab.h"
#include "runner/x11/xcb_root.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

using testsupport::spinUntil;

namespace {

const QColor kBlue(0x33, 0x66, 0xCC);
const QColor kGreen(0x2E, 0x9E, 0x5B);
const QColor kRed(0xD9, 0x43, 0x3E);
const QColor kMask(0x14, 0x13, 0x12);

QStringList snapFiles()
{
    return QDir(QDir::tempPath()).entryList({"halvorn-snap-*.png"}, QDir::Files);
}

TEST_F(ScreenshotX11Test, TheTrayEntryPicksAWindowCutToTheScreenDrawsABoxAndCopiesExactlyThatImage)
{
    client(kGreen, QRect(500, 100, 900, 700)); // dimmed around the highlight
    // A window reaching off the left edge: its frame starts before the captured picture.
    QWidget* blue = client(kBlue, QRect(-150, 200, 500, 400));
    chooseTrayScreenshot();
    ASSERT_TRUE(waitOpen());
    moveTo({100, 400});
    ASSERT_TRUE(spinUntil([&] { return overlay()->hoverRect().x() == 0 && overlay()->hoverRect().width() < 1600; }))
        << "the blue window is highlighted, cut at the screen's edge";
    const QRect frame = overlay()->hoverRect();
    EXPECT_GE(frame.bottom(), blue->geometry().bottom());
    // The highlight is painted after it is chosen: its frame on the screen marks the paint.
    QImage choosing;
    ASSERT_TRUE(spinUntil([&] { return QColor((choosing = screen()).pixel(frame.right() - 1, 400)) == QColor(0xFF, 0x81, 0x2A); }, 5000))
        << "the highlight's frame reaches the screen";
    screen("screenshot-choosing");
    const QColor dimmed(choosing.pixel(900, 500));
    for (const auto& [seen, clear] : {std::pair{dimmed.red(), kGreen.red()}, {dimmed.green(), kGreen.green()}, {dimmed.blue(), kGreen.blue()}})
        EXPECT_NEAR(seen, clear * (255 - 115) / 255, 1) << "black at alpha 115 over the rest";
    EXPECT_EQ(QColor(choosing.pixel(100, 400)), kBlue) << "the highlighted window undimmed";
    EXPECT_EQ(QColor(choosing.pixel(frame.right() - 1, 400)), QColor(0xFF, 0x81, 0x2A)) << "a 2 px frame";
    EXPECT_NE(QColor(choosing.pixel(frame.right() - 2, 400)), QColor(0xFF, 0x81, 0x2A));

    click({100, 400});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    EXPECT_EQ(overlay()->selection(), frame) << "a click selects the highlighted frame, clamped";
    EXPECT_EQ(overlay()->selection().x(), 0);

    click(item("tool_rect"));
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Annotating; }));
    const QPoint inBlue = blue->mapToGlobal(QPoint(0, 0)) + QPoint(200, 60);
    drag(inBlue, inBlue + QPoint(120, 90));
    ASSERT_TRUE(spinUntil([&] { return overlay()->strokes().size() == 1; }));
    screen("screenshot-selection-box");

    key("Return");
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(events_[0], (QVariantMap{{"action", "copy"}, {"path", ""}, {"directiveId", ""}}));
    EXPECT_EQ(overlay(), nullptr);
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(copied.size(), frame.size());
    const QPoint box = inBlue - frame.topLeft();
    EXPECT_EQ(QColor(copied.pixel(box)), kRed) << "the box's corner";
    EXPECT_EQ(QColor(copied.pixel(box + QPoint(60, 0))), kRed) << "its top edge";
    EXPECT_EQ(QColor(copied.pixel(box + QPoint(60, 45))), kBlue) << "inside the box the window shows";
    EXPECT_EQ(QColor(copied.pixel(box + QPoint(-20, -20))), kBlue) << "undimmed";
    testsupport::processEvents();
    EXPECT_EQ(events_.size(), 1) << "one event per capture";
}

TEST_F(ScreenshotX11Test, SelectionsFollowTheStagesAndTheRightButtonStepsBack)
{
    client(kGreen, QRect(300, 150, 400, 300));
    EXPECT_EQ(call("capture"), QVariant());
    ASSERT_TRUE(waitOpen());
    EXPECT_EQ(call("capture", QVariantMap{{"sendToCurrent", true}}), QVariant()) << "answered";
    OverlayWindow* first = overlay();
    EXPECT_EQ(overlay(), first) << "a second capture while one is open does nothing";
    chooseTrayScreenshot();
    EXPECT_EQ(overlay(), first);

    key("Return");
    EXPECT_EQ(overlay()->stage(), OverlayStage::Choosing) << "Enter copies nothing while choosing";

    moveTo({1000, 700});
    xdo({"mousedown", "1"});
    moveTo({1300, 850});
    key("Return");
    EXPECT_EQ(overlay()->stage(), OverlayStage::Dragging) << "nor while dragging";
    moveTo({1599, 999});
    xdo({"mouseup", "1"});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    EXPECT_EQ(overlay()->selection(), QRect(1000, 700, 599, 299)) << "dragged to the screen's corner";
    click({1200, 800});
    EXPECT_EQ(overlay()->selection(), QRect(1000, 700, 599, 299)) << "a click inside changes nothing";

    // A handle: the top-left corner moves.
    drag({1000, 700}, {900, 650});
    ASSERT_TRUE(spinUntil([&] { return overlay()->selection().topLeft() == QPoint(900, 650); }));
    EXPECT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));

    click(item("tool_pen"));
    ASSERT_TRUE(spinUntil([&] { return overlay()->tool() == AnnotationTool::Pen; }));
    click({1100, 800});
    // The next stroke's press comes after the click's release.
    drag({1150, 850}, {850, 870});
    ASSERT_TRUE(spinUntil([&] { return !overlay()->strokes().isEmpty() && overlay()->strokes().last().points.first() == QPoint(1150, 850); }));
    ASSERT_EQ(overlay()->strokes().size(), 1) << "a pen click without a move leaves nothing";
    EXPECT_TRUE(spinUntil([&] { return overlay()->strokes()[0].points.last() == QPoint(900, 870); }, 5000))
        << "clamped into the selection";
    for (const QPoint& p : overlay()->strokes()[0].points) EXPECT_TRUE(overlay()->selection().adjusted(0, 0, 1, 1).contains(p));
    xdo({"key", "ctrl+z"});
    ASSERT_TRUE(spinUntil([&] { return overlay()->strokes().isEmpty(); })) << "Ctrl+Z undoes";
    // Undone with the button still down: the stroke goes and the drag ends with it.
    moveTo({1100, 820});
    xdo({"mousedown", "1"});
    moveTo({1150, 830});
    key("ctrl+z");
    moveTo({1200, 840});
    xdo({"mouseup", "1"});

    // The next stroke's press comes after the undo and the release: then it is the only one.
    drag({1100, 800}, {1300, 900});
    ASSERT_TRUE(spinUntil([&] { return !overlay()->strokes().isEmpty() && overlay()->strokes().last().points.first() == QPoint(1100, 800); }));
    EXPECT_EQ(overlay()->strokes().size(), 1) << "the stroke undone with the button down stays gone";
    // A second stroke across the first, the button still down: the screen shows exactly what a
    // copy would hold (inside the frame and the handles).
    click(item("ink_white"));
    moveTo({1100, 900});
    xdo({"mousedown", "1"});
    for (const QPoint& p : {QPoint(1150, 860), QPoint(1230, 870), QPoint(1300, 800)}) moveTo(p);
    ASSERT_TRUE(spinUntil([&] { return overlay()->strokes().size() == 2 && overlay()->strokes()[1].points.last() == QPoint(1300, 800); }));
    const QRect inner = overlay()->selection().adjusted(6, 6, -6, -6);
    const QImage expected = overlay()->composeSelection().copy(inner.translated(-overlay()->selection().topLeft()));
    EXPECT_TRUE(spinUntil([&] { return screen().copy(inner) == expected; }, 5000)) << "the strokes on screen are the ones copied";
    xdo({"mouseup", "1"});
    click(item("tool_pen"));
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; })) << "the active tool clicked again";
    // Pressing inside and dragging starts a new selection and drops the strokes.
    drag({1200, 900}, {1250, 950});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected && overlay()->selection() == QRect(1200, 900, 50, 50); }));
    EXPECT_TRUE(overlay()->strokes().isEmpty());

    click(item("tool_arrow"));
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Annotating; }));
    click({500, 500}, "3");
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; })) << "a right click drops the tool";
    EXPECT_EQ(overlay()->tool(), AnnotationTool::None);
    click({520, 520}, "3");
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Choosing; }));
    EXPECT_TRUE(overlay()->selection().isEmpty());
    moveTo({500, 300});
    ASSERT_TRUE(spinUntil([&] { return overlay()->hoverRect().contains(QPoint(500, 300)) && overlay()->hoverRect().width() < 1600; }));
    click({500, 300}, "3");
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(events_[0].value("action"), "cancel");
    EXPECT_EQ(overlay(), nullptr);
}

TEST_F(ScreenshotX11Test, ActionsWriteThePngWhereTheyCarryOneAndOnlyThen)
{
    client(kBlue, QRect(200, 200, 600, 400));
    QVariantList five;
    for (int i = 1; i <= 5; ++i) five << QVariantMap{{"id", QString("d%1").arg(i)}, {"name", QString("Directive %1").arg(i)}, {"agent", "Ada"}};

    const QStringList before = snapFiles();
    struct Step {
        QString action;
        bool file;
    } steps[] = {{"cancel", false}, {"addDirective", false}, {"manage", false}, {"save", true}, {"directive", true}};
    QStringList seen;
    QGuiApplication::clipboard()->setText("kept");
    for (const Step& s : steps) {
        const QVariantList directives = s.action == "addDirective" ? QVariantList() : s.action == "manage" ? five.mid(0, 1) : five;
        ASSERT_EQ(call("configure", QVariantMap{{"directives", directives}, {"labelManage", "Manage…"}}), QVariant(true));
        const int n = int(events_.size());
        chooseTrayScreenshot();
        ASSERT_TRUE(waitOpen()) << s.action.toStdString();
        drag({300, 300}, {500, 450});
        ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; })) << s.action.toStdString();
        if (s.action == "cancel" || s.action == "addDirective") {
            click(item(s.action));
        } else if (s.action == "save") {
            click(item("tool_pen"));
            click(item("ink_mask"));
            drag({320, 320}, {480, 320});
            ASSERT_TRUE(spinUntil([&] { return overlay()->strokes().size() == 1 && overlay()->strokes()[0].points.last() == QPoint(480, 320); }));
            click(item("save"));
        } else {
            // The more menu: with five directives the fourth and fifth, a separator, then manage;
            // with one only manage.
            click(item("more"));
            QMenu* menu = nullptr;
            ASSERT_TRUE(spinUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) && menu->isVisible(); }));
            QStringList texts;
            for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "---" : a->text());
            const QStringList expected =
                s.action == "manage" ? QStringList{"Manage…"} : QStringList{"Directive 4", "Directive 5", "---", "Manage…"};
            EXPECT_EQ(texts, expected);
            if (s.action == "directive") screen("screenshot-more-menu");
            QAction* chosen = s.action == "manage" ? menu->actions().last() : menu->actions().at(1);
            click(menu->mapToGlobal(menu->actionGeometry(chosen).center()));
        }
        ASSERT_TRUE(waitEvents(n + 1)) << s.action.toStdString();
        const QVariantMap e = events_.last();
        EXPECT_EQ(e.value("action"), s.action);
        EXPECT_EQ(e.value("directiveId"), s.action == "directive" ? "d5" : "") << s.action.toStdString();
        const QString path = e.value("path").toString();
        EXPECT_EQ(!path.isEmpty(), s.file) << s.action.toStdString();
        if (s.file) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
            EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^halvorn-snap-\\d+\\.png$"))) << path.toStdString();
            const QImage png(path);
            ASSERT_EQ(png.size(), QSize(200, 150)) << s.action.toStdString();
            EXPECT_EQ(QColor(png.pixel(100, 100)), kBlue);
            if (s.action == "save") {
                EXPECT_EQ(QColor(png.pixel(80, 20)), kMask) << "the mask covers the content in the file";
                EXPECT_EQ(QColor(png.pixel(80, 20 + 12)), kBlue) << "18 px wide";
            }
            seen << QFileInfo(path).fileName();
        }
        ASSERT_TRUE(spinUntil([&] { return overlay() == nullptr; }));
    }
    EXPECT_EQ(events_.size(), 5) << "one event per capture";
    QStringList added = snapFiles();
    for (const QString& f : before) added.removeAll(f);
    added.sort();
    seen.sort();
    EXPECT_EQ(added, seen) << "only save and the directive wrote files";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept") << "no action but copy touches the clipboard";
    for (const QString& f : added) QFile::remove(QDir(QDir::tempPath()).filePath(f));
}

// Another program claims the clipboard after the runner's last input, as a clipboard manager
// does: the runner's later claim carries the older time and the X server refuses it. The copy
// then says "clipboard busy" and the other program keeps the clipboard.
TEST_F(ScreenshotX11Test, ACopyAfterAnotherProgramsNewerClaimSaysTheClipboardIsBusy)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_EQ(copySnapToClipboard(image), "") << "nobody else holds it";

    // The runner's last input: a real click, whose time the toolkit keeps for its next claim.
    class Pressed : public QWidget {
    public:
        unsigned long at = 0;

    protected:
        void mousePressEvent(QMouseEvent* e) override { at = e->timestamp(); }
    } target;
    target.setGeometry(300, 300, 200, 150);
    target.show();
    ASSERT_TRUE(spinUntil([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }));
    click(target.mapToGlobal(target.rect().center()));
    ASSERT_TRUE(spinUntil([&] { return target.at != 0; }));

    // The other program: its own connection and window, claiming at a server time past all the
    // runner has read.
    const XcbRoot other = connectXcbRoot();
    ASSERT_NE(other.conn, nullptr);
    const xcb_window_t window = xcb_generate_id(other.conn);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(other.conn, XCB_COPY_FROM_PARENT, window, other.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // The server's time, read from a property change of the other program's window.
    const auto serverTime = [&] {
        xcb_change_property(other.conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "x");
        xcb_flush(other.conn);
        xcb_timestamp_t at = 0;
        while (xcb_generic_event_t* e = xcb_wait_for_event(other.conn)) {
            const bool notify = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (notify) at = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            if (notify) break;
        }
        return at;
    };
    // What the runner has read so far (the click's release, the window manager's answers) is
    // no later than `seen`; from here on it reads nothing until the copy.
    testsupport::processEvents();
    const xcb_timestamp_t seen = serverTime();
    xcb_timestamp_t now = seen;
    for (int tries = 0; tries < 100'000 && now <= seen; ++tries) now = serverTime();
    ASSERT_GT(now, seen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(other.conn, xcb_intern_atom(other.conn, 0, 9, "CLIPBOARD"), nullptr);
    ASSERT_NE(atom, nullptr);
    const xcb_atom_t clipboard = atom->atom;
    std::free(atom);
    xcb_set_selection_owner(other.conn, window, clipboard, now);
    const auto ownerNow = [&] {
        xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(other.conn, xcb_get_selection_owner(other.conn, clipboard), nullptr);
        const xcb_window_t owner = r ? r->owner : XCB_WINDOW_NONE;
        std::free(r);
        return owner;
    };
    ASSERT_EQ(ownerNow(), window);

    // The runner reads no event in between: its claim carries the time of the last one it read.
    EXPECT_EQ(copySnapToClipboard(image), "clipboard busy");
    EXPECT_EQ(ownerNow(), window) << "the other program lost the clipboard";
    xcb_destroy_window(other.conn, window);
    xcb_disconnect(other.conn);
    testsupport::processEvents();
}

TEST_F(ScreenshotX11Test, TheHotkeyOpensACaptureUntilAnotherProgramTakesTheNewOne)
{
    X11HotkeyBackend rival;
    ASSERT_TRUE(rival.grab(HotkeyBackend::kCtrl | HotkeyBackend::kAlt, 'A'));
    EXPECT_EQ(call("configure", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(true));
    EXPECT_EQ(call("configure", QVariantMap{{"hotkeyKey", 83}, {"hotkeyModifiers", 5}}), QVariant(true)) << "the same twice";
    key("alt+shift+s");
    ASSERT_TRUE(waitOpen()) << "the hotkey opens a capture";
    key("Escape");
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(events_[0].value("action"), "cancel");
    ASSERT_TRUE(spinUntil([&] { return overlay() == nullptr; }));

    EXPECT_EQ(call("configure", QVariantMap{{"hotkeyKey", 65}, {"hotkeyModifiers", 3}}), QVariant(false)) << "held by the rival";
    EXPECT_FALSE(shots().hotkeyRegistered());
    // A key grabbed after the old one marks when the old press has been handled.
    X11HotkeyBackend marker;
    bool marked = false;
    marker.setPressedHandler([&] { marked = true; });
    ASSERT_TRUE(marker.grab(HotkeyBackend::kAlt | HotkeyBackend::kShift, 'D'));
    key("alt+shift+s");
    key("alt+shift+d");
    ASSERT_TRUE(spinUntil([&] { return marked; }));
    testsupport::processEvents();
    EXPECT_EQ(overlay(), nullptr) << "the old hotkey no longer works";
    EXPECT_EQ(call("configure", QVariantMap{{"hotkeyKey", 0}}), QVariant(true));
    EXPECT_EQ(call("isSupported"), QVariant(true));
}

TEST_F(ScreenshotX11Test, TooltipsOpenAfterASecondButNeverOnTheAddChipAndADoubleClickInsideOrEnterCopies)
{
    VirtualClock clock;
    ScopedClock scoped(clock);
    client(kBlue, QRect(200, 200, 600, 400));
    call("capture");
    ASSERT_TRUE(waitOpen());
    drag({300, 300}, {500, 450});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    // The tooltip's box starts 6 px under the item.
    const auto tooltipShown = [&](const QString& id) {
        for (const ToolbarItem& i : overlay()->toolbar())
            if (i.id == id) return QColor(screen().pixel(i.rect.center().x(), i.rect.bottom() + 1 + 6 + 2)) == QColor(0x14, 0x13, 0x12);
        return false;
    };
    // The arrow pointer marks a hover handled: only then does virtual time move on.
    const auto pointerOnItem = [&](bool on) {
        return spinUntil([&] { return (overlay()->cursor().shape() == Qt::ArrowCursor) == on; }, 5000);
    };
    moveTo(item("save"));
    ASSERT_TRUE(pointerOnItem(true));
    clock.advance(999);
    testsupport::processEvents();
    EXPECT_FALSE(tooltipShown("save"));
    clock.advance(1);
    EXPECT_TRUE(spinUntil([&] { return tooltipShown("save"); }, 5000)) << "after one second";
    moveTo({700, 600});
    ASSERT_TRUE(pointerOnItem(false));
    moveTo(item("addDirective"));
    ASSERT_TRUE(pointerOnItem(true));
    clock.advance(1000);
    testsupport::processEvents();
    EXPECT_FALSE(tooltipShown("addDirective"));

    // A double click outside the selection changes nothing; inside it copies, as Enter does.
    moveTo({700, 600});
    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    // Picking a tool after it marks when the double click has been handled.
    click(item("tool_pen"));
    ASSERT_TRUE(spinUntil([&] { return overlay() && overlay()->tool() == AnnotationTool::Pen; }));
    EXPECT_TRUE(events_.isEmpty());
    EXPECT_EQ(overlay()->selection(), QRect(300, 300, 200, 150));
    click(item("tool_pen"));
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    moveTo({400, 380});
    xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(events_[0].value("action"), "copy");
    ASSERT_TRUE(spinUntil([&] { return overlay() == nullptr; }));

    call("capture");
    ASSERT_TRUE(waitOpen());
    drag({300, 300}, {420, 390});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    key("Return");
    ASSERT_TRUE(waitEvents(2)) << "Enter copies while selected";
    EXPECT_EQ(events_[1].value("action"), "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(120, 90));
}

TEST_F(ScreenshotX11Test, ACaptureForTheCurrentConversationLeavesTheMainWindowOutUntilTheUserBringsItBack)
{
    client(kGreen, QRect(600, 80, 800, 700));
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, QColor(0xF0, 0xC0, 0x40));
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    window_->setGeometry(700, 150, 500, 400);
    window_->show();
    ASSERT_TRUE(spinUntil([&] { return window_->isVisible() && window_->geometry().topLeft() == QPoint(700, 150); }));
    client(kBlue, QRect(50, 50, 300, 300)); // draws after the main window: both are painted
    const QColor app(0xF0, 0xC0, 0x40);

    // Space swaps the pictures while choosing and while selected, for the current conversation
    // only; a capture for no conversation keeps the main window and sends with "sendTo".
    struct Round {
        const char* name;
        bool current;
        bool bringBack;
        QColor seen;
    } rounds[] = {{"left out", true, false, kGreen}, {"brought back by a click", true, true, app}, {"for no conversation", false, false, app}};
    for (const Round& r : rounds) {
        // Until the main window repaints, the closed overlay's last picture stays in its place.
        ASSERT_TRUE(spinUntil([&] { return QColor(screen().pixel(950, 350)) == app; }, 5000)) << "the main window is painted";
        const int n = int(events_.size());
        EXPECT_EQ(call("capture", QVariantMap{{"sendToCurrent", r.current}}), QVariant());
        ASSERT_TRUE(waitOpen()) << r.name;
        EXPECT_EQ(overlay()->appHidden(), r.current) << r.name;
        EXPECT_TRUE(window_->isVisible()) << "mapped again at once";
        moveTo({950, 350});
        ASSERT_TRUE(spinUntil([&] { return overlay()->hoverRect().contains(QPoint(950, 350)); })) << r.name;
        EXPECT_EQ(overlay()->hoverIsHiddenApp(), r.current) << r.name;
        if (r.bringBack) {
            click({950, 350});
        } else {
            if (r.current) screen("screenshot-hidden-main-window");
            // Each press is seen handled before the next; the last one is marked by the drag.
            key("space");
            EXPECT_TRUE(spinUntil([&] { return !overlay()->appHidden(); }, 5000)) << "Space while choosing: " << r.name;
            key("space");
            drag({900, 300}, {1000, 400});
        }
        ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; })) << r.name;
        const bool hidden = r.current && !r.bringBack;
        EXPECT_EQ(overlay()->appHidden(), hidden) << r.name;
        key("space");
        if (r.current) EXPECT_TRUE(spinUntil([&] { return overlay()->appHidden() != hidden; }, 5000)) << "Space while selected: " << r.name;
        key("space");
        EXPECT_TRUE(spinUntil([&] { return overlay()->appHidden() == hidden; }, 5000)) << r.name;
        const QString action = r.current ? "sendToCurrent" : "sendTo";
        click(item(action));
        ASSERT_TRUE(waitEvents(n + 1)) << r.name;
        EXPECT_EQ(events_.last().value("action"), action);
        const QImage png(events_.last().value("path").toString());
        ASSERT_FALSE(png.isNull()) << r.name;
        if (!r.bringBack) EXPECT_EQ(png.size(), QSize(100, 100)) << r.name;
        EXPECT_EQ(QColor(png.pixel(png.width() / 2, png.height() / 2)), r.seen) << r.name;
        ASSERT_TRUE(spinUntil([&] { return overlay() == nullptr; }));
        QFile::remove(events_.last().value("path").toString());
    }
}

// Run with two monitors side by side (split_monitors): 1600 wide on the left, 1000 on the right.
class ScreenshotTwoScreens : public ScreenshotX11Test {};

TEST_F(ScreenshotTwoScreens, OneOverlayCoversBothAndTheToolbarKeepsToTheSelectionsScreen)
{
    if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs two monitors (split_monitors)";
    const QRect right = QGuiApplication::screens().at(1)->geometry();
    ASSERT_EQ(right, QRect(1600, 0, 1000, 1000));
    client(kGreen, QRect(200, 200, 900, 600));
    client(kBlue, QRect(2300, 300, 600, 300)); // reaching off the right screen
    chooseTrayScreenshot();
    ASSERT_TRUE(waitOpen());
    EXPECT_EQ(overlay()->geometry(), QRect(0, 0, 2600, 1000)) << "the virtual screen";
    click({2450, 450});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    EXPECT_EQ(overlay()->selection().right(), 2599) << "cut at the virtual screen's edge";
    EXPECT_GE(overlay()->toolbarRect().left(), right.left() + 8);
    EXPECT_LE(overlay()->toolbarRect().right(), right.right() - 8);

    click({1800, 100}, "3");
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Choosing; }));
    drag({1610, 100}, {1700, 160});
    ASSERT_TRUE(spinUntil([&] { return overlay()->stage() == OverlayStage::Selected; }));
    EXPECT_EQ(overlay()->toolbarRect().left(), right.left() + 8) << "a wide bar stays on the right screen";
    screen("screenshot-two-screens");
    key("Escape");
    ASSERT_TRUE(waitEvents(1));
}

} // namespace
