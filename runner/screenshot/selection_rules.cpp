/*
 * Pure geometry for dragging, resizing and labelling a selection. The calculations work on edges
 * whose right and bottom lie just outside the rectangle, which avoids the off-by-one of QRect's
 * own right() and bottom(). Results are normalised, so a drag may run in either direction.
 */
#include "runner/screenshot/selection_rules.h"

#include <QList>

#include <algorithm>
#include <cstdlib>

QRect scaledRect(const QRect& r, qreal k)
{
    // The size is rounded by itself: (101, 51) of 333 x 200 at 1.5 gives (152, 77) of 500 x 300.
    return QRect(qRound(r.x() * k), qRound(r.y() * k), qRound(r.width() * k), qRound(r.height() * k));
}

QRect spanned(QPoint a, QPoint b)
{
    const Edges e{std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())};
    // From (50, 80) to (20, 30) gives (20, 30) of 30 x 50; a drag without width or height gives an
    // empty rectangle at its corner.
    return e.right > e.left && e.bottom > e.top ? e.rect() : QRect(QPoint(e.left, e.top), QSize(0, 0));
}

QPoint clampToScreen(QPoint p, QSize screen)
{
    // The size itself is allowed, as an outer edge must reach 1920 to include pixel 1919.
    return {std::clamp(p.x(), 0, screen.width()), std::clamp(p.y(), 0, screen.height())};
}

QRect snappedFrame(const QRect& frame, QSize screen)
{
    const QRect whole(QPoint(0, 0), screen);
    const QRect cut = frame.intersected(whole);
    return cut.isEmpty() ? whole : cut;
}

ResizeHandle handleAt(const QRect& selection, QPoint p, int t)
{
    const Edges s = Edges::of(selection);
    const int x = p.x(), y = p.y();
    const int dL = std::abs(x - s.left), dR = std::abs(x - s.right), dT = std::abs(y - s.top), dB = std::abs(y - s.bottom);
    // For edges 100 and 300 with t = 9 this is 110 to 290, right where the corners end. A
    // selection narrower than twice t leaves no room for it.
    const bool inX = s.left + t < x && x < s.right - t;
    const bool inY = s.top + t < y && y < s.bottom - t;
    if (dL <= t && dT <= t) return ResizeHandle::TopLeft;
    if (dR <= t && dT <= t) return ResizeHandle::TopRight;
    if (dL <= t && dB <= t) return ResizeHandle::BottomLeft;
    if (dR <= t && dB <= t) return ResizeHandle::BottomRight;
    if (dT <= t && inX) return ResizeHandle::Top;
    if (dB <= t && inX) return ResizeHandle::Bottom;
    if (dL <= t && inY) return ResizeHandle::Left;
    if (dR <= t && inY) return ResizeHandle::Right;
    return ResizeHandle::None;
}

QRect resized(const QRect& start, ResizeHandle h, QPoint p, QSize screen)
{
    Edges e = Edges::of(start);
    const QPoint q = clampToScreen(p, screen);
    const bool left = h == ResizeHandle::TopLeft || h == ResizeHandle::BottomLeft || h == ResizeHandle::Left;
    const bool right = h == ResizeHandle::TopRight || h == ResizeHandle::BottomRight || h == ResizeHandle::Right;
    const bool top = h == ResizeHandle::TopLeft || h == ResizeHandle::Top || h == ResizeHandle::TopRight;
    const bool bottom = h == ResizeHandle::BottomLeft || h == ResizeHandle::Bottom || h == ResizeHandle::BottomRight;
    if (left) e.left = q.x();
    if (right) e.right = q.x();
    if (top) e.top = q.y();
    if (bottom) e.bottom = q.y();
    // Dragging the left edge of 100 to 300 over to 350 gives 300 to 350.
    return spanned({e.left, e.top}, {e.right, e.bottom});
}

QList<QPoint> handleCentres(const QRect& region)
{
    const Edges e = Edges::of(region);
    const int cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
    return {{e.left, e.top}, {cx, e.top}, {e.right, e.top}, {e.right, cy},
            {e.right, e.bottom}, {cx, e.bottom}, {e.left, e.bottom}, {e.left, cy}};
}

QRect sizeLabelBox(const QRect& region, const QRect& workArea, int textWidth)
{
    const int w = textWidth + 2 * 6, h = 22;
    int top = region.top() - 4 - h;
    // A region top of 100 puts the box at 74; with 10 it would be -16, above a work area starting
    // at 0, so it goes to 14.
    if (top < workArea.top()) top = region.top() + 4;
    int left = region.left();
    const int workRight = workArea.x() + workArea.width();
    if (left + w > workRight) left = workRight - w;
    return {left, top, w, h};
}
