/*
 * Drags cards around a wrapping grid with synthetic mouse events and checks which pair of indexes
 * it reports. The grid does not reorder anything itself: it calls back with the source and target,
 * and the owner swaps its own list. State that exists only during a drag, the target's highlight
 * and the dragged card's opacity, is captured just before the release. Positions follow from fixed
 * card sizes and spacing.
 */
#include "app/core/widgets/desktop/reorderable_card_grid.h"

#include "app/core/utils/list_swap.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>

namespace {

class ReorderGridTest : public KitTest {
protected:
    ReorderableCardGrid* grid(int cards, QList<QWidget*> trailing = {})
    {
        QList<QWidget*> list;
        for (int i = 0; i < cards; ++i) {
            auto* card = new QLabel(QStringLiteral("card %1").arg(i));
            // A fixed size makes every slot position computable from the spacings.
            card->setFixedSize(120, 80);
            list.append(card);
        }
        auto* g = add(new ReorderableCardGrid(
            {.cards = list, .trailing = trailing, .onSwap = [this](int from, int to) { swaps.append({from, to}); }, .spacing = 16, .runSpacing = 12}));
        // Three cards need 3 * 120 + 2 * 16 = 392 and fit; a fourth would need 528 and wraps.
        g->setFixedWidth(420);
        QApplication::processEvents();
        return g;
    }
    // A press on one card, moves with the button held, a release at the grid point given.
    void drag(ReorderableCardGrid* g, int from, QPoint to)
    {
        QWidget* card = g->swapSlots()[from]->card();
        const QPoint start(20, 20);
        send(card, QEvent::MouseButtonPress, start, Qt::LeftButton);
        // The events go to the card, so the grid point is converted to card coordinates while the
        // card is still in its place.
        const QPoint target = card->mapFrom(g, to);
        // A small first step away from the press comes before the jump to the target, so the drag
        // is made of two moves.
        send(card, QEvent::MouseMove, start + QPoint(3, 3), Qt::LeftButton);
        send(card, QEvent::MouseMove, target, Qt::LeftButton);
        // Highlights and opacity have to be read here, because the release clears both.
        hoveredDuringDrag.clear();
        for (ReorderSwapSlot* s : g->swapSlots())
            if (s->highlighted()) hoveredDuringDrag.append(s->index());
        draggedOpacity = card->graphicsEffect() ? static_cast<QGraphicsOpacityEffect*>(card->graphicsEffect())->opacity() : 1.0;
        // No button is held any more after the release, hence the empty set next to the left
        // button.
        send(card, QEvent::MouseButtonRelease, target, Qt::NoButton, Qt::LeftButton);
    }
    static void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    // The geometry is relative to the parent, so the result can be passed to drag() only for
    // widgets placed directly in the grid.
    static QPoint centreOf(const QWidget* w) { return w->geometry().center(); }

    QList<QPair<int, int>> swaps;
    QList<int> hoveredDuringDrag;
    double draggedOpacity = 1.0;
};

TEST_F(ReorderGridTest, CardZeroDroppedOnCardThreeReportsThePairAndTheOwnerTradesThem)
{
    ReorderableCardGrid* g = grid(5);
    ASSERT_EQ(g->swapSlots().size(), 5);
    EXPECT_GT(g->swapSlots()[3]->y(), g->swapSlots()[0]->y()) << "three cards fit a row of 420, the fourth wraps";
    EXPECT_EQ(g->swapSlots()[3]->y() - g->swapSlots()[0]->y(), 80 + 12);
    EXPECT_EQ(g->swapSlots()[1]->x() - g->swapSlots()[0]->x(), 120 + 16);

    drag(g, 0, centreOf(g->swapSlots()[3]));
    EXPECT_EQ(swaps, (QList<QPair<int, int>>{{0, 3}}));
    EXPECT_EQ(hoveredDuringDrag, QList<int>{3});
    EXPECT_DOUBLE_EQ(draggedOpacity, ReorderSwapSlot::kDraggedOpacity);
    EXPECT_FALSE(g->swapSlots()[3]->highlighted());
    EXPECT_EQ(g->swapSlots()[0]->card()->graphicsEffect(), nullptr);
    // The two entries trade places. Moving "a" to index 3 by insertion would give b, c, d, a, e
    // instead.
    const QStringList order = swappedInList(QStringList{"a", "b", "c", "d", "e"}, swaps[0].first, swaps[0].second);
    EXPECT_EQ(order, (QStringList{"d", "b", "c", "a", "e"}));
}

TEST_F(ReorderGridTest, ItselfAGapOrATrailingControlReportNothing)
{
    auto* tile = new QLabel("add");
    tile->setFixedSize(120, 80);
    ReorderableCardGrid* g = grid(2, {tile});
    drag(g, 1, centreOf(g->swapSlots()[1]));
    EXPECT_TRUE(hoveredDuringDrag.isEmpty()) << "no border over its own place";
    drag(g, 0, centreOf(tile));
    // The gap is 16 wide, so 8 past the card's edge is its middle, and 40 is half the card height.
    drag(g, 0, QPoint(g->swapSlots()[0]->geometry().right() + 8, 40)); // the gap between two cards
    // Covers all three drags above, since the list is never cleared between them.
    EXPECT_TRUE(swaps.isEmpty());

    ReorderableCardGrid* empty = grid(0, {new QLabel("only")});
    EXPECT_TRUE(empty->swapSlots().isEmpty());
    // With no cards, the trailing control is the only layout item and no slot is created.
    EXPECT_EQ(empty->layout()->count(), 1);
}

TEST_F(ReorderGridTest, TheGripIsTertiaryWhenHoveredAndFaintOtherwise)
{
    auto* grip = add(new ReorderGrip(18));
    EXPECT_EQ(grip->size(), QSize(18, 18));
    // Taken before the hover as a reference, so the test checks for a change and not for a
    // particular colour.
    const QColor faint = grip->glyphColor();
    grip->setHovered(true);
    EXPECT_NE(grip->glyphColor(), faint);
    EXPECT_EQ(grip->cursor().shape(), Qt::OpenHandCursor);
}

} // namespace
