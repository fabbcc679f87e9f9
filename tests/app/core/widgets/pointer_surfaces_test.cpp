// Hover, row ink, tolerant taps, focus fills, tile lift and resize handles.
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/hoverable.h"
#include "app/core/widgets/desktop/resize_handle.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/input_focus_fill.h"
#include "app/core/widgets/shared/tap_tolerant_region.h"
#include "app/core/widgets/shared/tile_hover_lift.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>

namespace {

// Gives the position in widget, window and global coordinates, so handlers that read any of them
// see the same point.
void enter(QWidget* w)
{
    QEnterEvent e(QPointF(2, 2), w->mapTo(w->window(), QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// The button is the one that changed and held is the set still down after the event. A move
// therefore passes NoButton for the first, and the final release passes NoButton for the second.
void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint at)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class PointerSurfaceTest : public KitTest {};

// The builder runs once on construction and again only when the hover state really flips, so moves
// inside the widget and a repeated enter cost nothing.
TEST_F(PointerSurfaceTest, HoverableRebuildsOncePerEnterAndExit)
{
    auto* h = add(new Hoverable([](bool hovered) { return new QLabel(hovered ? "on" : "off"); }, Qt::PointingHandCursor));
    EXPECT_EQ(h->builds(), 1);
    enter(h);
    for (int i = 0; i < 5; ++i) mouse(h, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, QPoint(3 + i, 3));
    enter(h); // a repeated enter changes nothing
    // One build from construction and one from the first enter; the five moves and the second
    // enter add none.
    EXPECT_EQ(h->builds(), 2);
    EXPECT_EQ(qobject_cast<QLabel*>(h->content())->text(), "on");
    leave(h);
    EXPECT_EQ(h->builds(), 3);
    EXPECT_EQ(h->cursor().shape(), Qt::PointingHandCursor);
}

// Hover highlights a row only if it has an action, while selection or focus keeps the highlight
// whether or not the pointer is there.
TEST_F(PointerSurfaceTest, RowInkHighlightsOnHoverOnlyWhenInteractive)
{
    struct Case {
        bool interactive;
        bool selected;
        bool focused;
        bool highlightedWhileHovered;
        bool highlightedAfterLeave;
    };
    const Case cases[] = {
        {true, false, false, true, false},
        {true, true, false, true, true},
        {false, false, false, false, false}, // no actions: no hover
        {false, true, true, true, true},     // still selected and focused
    };
    for (const Case& c : cases) {
        int taps = 0;
        DesktopRowInkOptions o{.selected = c.selected, .focused = c.focused};
        // A row without a tap callback is the non-interactive case.
        if (c.interactive) o.onTap = [&] { ++taps; };
        auto* row = add(new DesktopRowInk(new QLabel("Row"), o));
        EXPECT_EQ(row->cursor().shape() == Qt::PointingHandCursor, c.interactive);
        enter(row);
        EXPECT_EQ(row->highlighted(), c.highlightedWhileHovered);
        EXPECT_EQ(row->outlined(), c.focused);
        leave(row);
        EXPECT_EQ(row->highlighted(), c.highlightedAfterLeave);
        // Enter and leave are counted for rows without actions too, even though those rows show no
        // hover.
        EXPECT_EQ(row->hoverChanges(), 2);
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_EQ(taps, c.interactive ? 1 : 0);
        // The backdrop is measured only where one is drawn after the pointer has left: 8 in from
        // the sides and 2 from the top and bottom.
        if (row->outlined() || row->highlighted()) {
            EXPECT_EQ(row->backdropRect(), QRectF(row->rect()).adjusted(8, 2, -8, -2));
        }
        delete row;
    }
}

// The distance limit is inclusive and the time limit exclusive: 18 px after 499 ms is a tap, while
// 19 px or exactly 500 ms is not.
TEST_F(PointerSurfaceTest, TapToleranceIs18PixelsAnd500Ms)
{
    struct Case {
        const char* name;
        int dx;
        int ms;
        Qt::MouseButton button;
        bool secondPress;
        bool taps;
    };
    const Case cases[] = {
        {"still", 0, 100, Qt::LeftButton, false, true},   {"17 px", 17, 300, Qt::LeftButton, false, true},
        {"18 px", 18, 499, Qt::LeftButton, false, true},  {"19 px", 19, 100, Qt::LeftButton, false, false},
        {"500 ms", 0, 500, Qt::LeftButton, false, false}, {"secondary", 0, 100, Qt::RightButton, false, false},
        {"second pointer", 0, 100, Qt::LeftButton, true, false},
    };
    for (const Case& c : cases) {
        int taps = 0;
        auto* inner = new QLabel("press here");
        auto* region = add(new TapTolerantRegion(inner, [&] { ++taps; }));
        // Pressed on the label inside: the region sees it all the same.
        mouse(inner, QEvent::MouseButtonPress, c.button, c.button, QPoint(5, 5));
        // A right press while the left button is down plays the part of a second pointer and
        // spoils the tap, although the left button is then released in place.
        if (c.secondPress) mouse(inner, QEvent::MouseButtonPress, Qt::RightButton, Qt::LeftButton | Qt::RightButton, QPoint(5, 5));
        clock_.advance(c.ms);
        mouse(inner, QEvent::MouseButtonRelease, c.button, Qt::NoButton, QPoint(5 + c.dx, 5));
        EXPECT_EQ(taps, c.taps ? 1 : 0) << c.name;
        // Tracking must end on release whatever the outcome, or a stale press could affect the
        // next one.
        EXPECT_FALSE(region->tracking()) << c.name;
        delete region;
    }
}

// The fill reacts to focus on the field it wraps but never takes focus itself. Its colour and
// border animate, so values are read both midway and after the end.
TEST_F(PointerSurfaceTest, InputFocusFillFollowsFocusInsideWithoutTakingIt)
{
    auto* field = new QLineEdit;
    auto* fill = add(new InputFocusFill(field));
    // Gives Tab somewhere to go after the field.
    auto* other = add(new QLineEdit);
    const AppPalette& p = AppPaletteContext::palette(fill);
    EXPECT_EQ(fill->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(fill->currentFill(), p.surfaceMuted());
    field->setFocus();
    EXPECT_TRUE(fill->focused());
    // Partway through the animation; the next advance brings the total to 155 ms, by which time
    // the final colour must be reached.
    clock_.advance(75);
    EXPECT_NE(fill->currentFill(), p.inputFocusedFill()) << "the fill animates in";
    clock_.advance(80);
    EXPECT_EQ(fill->currentFill(), p.inputFocusedFill());
    EXPECT_EQ(fill->currentBorder().alpha(), p.desktopSeparator().alpha());
    // Were the fill a focus stop, this Tab could land on it and not on the second field.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(other->hasFocus()) << "the fill is no keyboard stop";
    clock_.advance(200);
    EXPECT_FALSE(fill->focused());
    EXPECT_EQ(fill->currentBorder().alpha(), 0);
}

TEST_F(PointerSurfaceTest, TileLiftsWhileHovered)
{
    auto* tile = add(new TileHoverLift(new QLabel("tile")));
    enter(tile);
    clock_.advance(150);
    EXPECT_DOUBLE_EQ(tile->scale(), 1.06);
    leave(tile);
    clock_.advance(150);
    EXPECT_DOUBLE_EQ(tile->scale(), 1.0);
}

// The callback receives the step since the last move, not the distance from the press. The pointer
// goes from x 4 to 14 and then 34, so the steps 10 and 20 add up to 30; distances from the press
// would have summed to 40.
TEST_F(PointerSurfaceTest, ResizeDragReportsDistanceAndKeepsItsStripWhenThePointerLeaves)
{
    double total = 0;
    int starts = 0;
    auto* handle = add(new VerticalResizeHandle([&](double d) { total += d; }, [&] { ++starts; }));
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeHorCursor);
    enter(handle);
    mouse(handle, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(4, 10));
    mouse(handle, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(14, 10));
    // A fast drag leaves the narrow handle while the button is held, and the strip has to stay
    // visible until release.
    leave(handle); // the pointer runs ahead of the handle
    // The y change from 10 to 12 does not count, since this handle measures only horizontal
    // movement.
    mouse(handle, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(34, 12));
    // Gives a wrongly started fade time to show before the opacity is checked.
    clock_.advance(200);
    EXPECT_EQ(starts, 1);
    EXPECT_DOUBLE_EQ(total, 30);
    EXPECT_TRUE(handle->dragging());
    EXPECT_DOUBLE_EQ(handle->stripOpacity(), 1.0);
    mouse(handle, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(34, 12));
    // The release came after the pointer had left, so the strip now fades out fully.
    clock_.advance(200);
    EXPECT_DOUBLE_EQ(handle->stripOpacity(), 0.0);

    auto* horizontal = add(new HorizontalResizeHandle([&](double d) { total += d; }));
    EXPECT_EQ(horizontal->height(), 14);
    EXPECT_EQ(horizontal->cursor().shape(), Qt::SizeVerCursor);
}

// Without a tap callback a surface shows neither overlay nor hand cursor on hover. With one,
// feedback comes either from an inner row ink or from an overlay tint, depending on the options.
TEST_F(PointerSurfaceTest, InkSurfaceWithoutActionGivesNoFeedback)
{
    auto* plain = add(new InkSurface(new QLabel("plain"), {}));
    enter(plain);
    EXPECT_EQ(plain->hoverOverlay().alpha(), 0);
    EXPECT_NE(plain->cursor().shape(), Qt::PointingHandCursor);
    int taps = 0;
    auto* row = add(new InkSurface(new QLabel("row"), {.onTap = [&] { ++taps; }, .desktopRow = true}));
    ASSERT_NE(row->rowInk(), nullptr);
    // In desktop row mode the inner ink takes the tap, so the click is sent to it.
    QTest::mouseClick(row->rowInk(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    auto* neutral = add(new InkSurface(new QLabel("card"), {.onTap = [] {}, .hover = InkHover::neutral}));
    enter(neutral);
    EXPECT_EQ(neutral->hoverOverlay(), AppPaletteContext::palette(neutral).tintSubtle());
    EXPECT_EQ(kitEnumName(InkHover::neutral), "InkHover.neutral");
    // The third argument raises the decoration from one shadow to three.
    EXPECT_EQ(desktopCardDecoration(neutral, std::nullopt, true).shadows.size(), 3);
    EXPECT_EQ(desktopCardDecoration(neutral).shadows.size(), 1);
}

} // namespace
