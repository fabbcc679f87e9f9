#pragma once
// The geometry of a selection in overlay coordinates (the virtual screen's top-left is 0, 0;
// sizes at 96 DPI in the overlay's logical pixels): snapping to a window, the eight handles and
// where the size label goes.

#include <QPoint>
#include <QRect>

enum class ResizeHandle { None, TopLeft, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

// (left, top, right, bottom) as edges: right and bottom are the first pixels outside.
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    static Edges of(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
    QRect rect() const { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
};

// `r` at `k` device pixels per logical pixel, each coordinate rounded.
QRect scaledRect(const QRect& r, qreal k);
// Two corners as dragged, normalised.
QRect spanned(QPoint a, QPoint b);
// Each coordinate of p into [0, size].
QPoint clampToScreen(QPoint p, QSize screen);
// A window's frame cut to what was captured; a frame wholly outside gives the whole screen.
QRect snappedFrame(const QRect& frame, QSize screen);
// The first handle of the selection within `tolerance` of p, in the order corners first
// (top-left, top-right, bottom-left, bottom-right), then top, bottom, left, right.
ResizeHandle handleAt(const QRect& selection, QPoint p, int tolerance = 9);
// The rectangle remembered at the press with the handle's edges moved to p, normalised.
QRect resized(const QRect& start, ResizeHandle handle, QPoint p, QSize screen);
// The centres of the eight handles, from the top-left clockwise.
QList<QPoint> handleCentres(const QRect& region);
// A 22 px box of `textWidth` + 12 px: 4 px above the region, inside it when there is no room
// above the work area, and moved left to end at the work area's right edge.
QRect sizeLabelBox(const QRect& region, const QRect& workArea, int textWidth);
