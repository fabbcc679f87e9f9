/*
 * Turns raw mouse events on a list into row taps and a hovered row. A tap needs the release to
 * land on the row that was stored for the press, and a release or a leave forgets that row.
 */
#include "app/core/widgets/shared/tap_row_list_view.h"

#include <QMouseEvent>

QRect TapRowListView::rowRect(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount()) return {};
    // Without this, visualRect() could answer from the layout before the change.
    executeDelayedItemsLayout();
    return visualRect(model()->index(row, 0));
}

void TapRowListView::hover(int row)
{
    if (row == hoveredRow_) return;
    const int before = hoveredRow_;
    hoveredRow_ = row;
    if (onHover) onHover(row);
    // Either row may be -1, or past the end of a model that has shrunk since.
    for (int r : {before, row})
        if (model() && r >= 0 && r < model()->rowCount()) viewport()->update(visualRect(model()->index(r, 0)));
}

void TapRowListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool tap = event->button() == Qt::LeftButton && index.isValid() && index.row() == pressedRow_;
    // Cleared before rowTapped(), so a handler that re-enters finds no press pending.
    pressedRow_ = -1;
    if (tap) rowTapped(index.row(), event->modifiers());
    event->accept();
}

void TapRowListView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    hover(index.isValid() ? index.row() : -1);
    event->accept();
}

// A second press of a double click is a tap of its own, as on row widgets.
void TapRowListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void TapRowListView::leaveEvent(QEvent* event)
{
    pressedRow_ = -1;
    hover(-1);
    QListView::leaveEvent(event);
}
