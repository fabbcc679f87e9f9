/*
 * Turns recorded pointer positions into painted marks. drawAnnotations asks strokeStyle for each
 * stroke's colour and width, shifts the points by the offset and paints according to the tool,
 * with arrowShape supplying an arrow's head. strokeStepBounds reads the same strokeStyle, so a
 * changed pen width reaches both the painting and the bounds.
 */
#include "runner/screenshot/annotation_strokes.h"

#include "runner/screenshot/overlay_palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

StrokeStyle strokeStyle(const AnnotationStroke& s)
{
    // Ink counts only together with the pen: a box marked White still comes out red and 3 wide.
    if (s.tool == AnnotationTool::Pen && s.ink == InkColour::White) return {OverlayPalette::white, 7};
    if (s.tool == AnnotationTool::Pen && s.ink == InkColour::Mask) return {OverlayPalette::mask, 18};
    return {OverlayPalette::red, 3};
}

bool strokeKept(const AnnotationStroke& s)
{
    if (s.points.size() < 2) return false;
    // A pen line may close on its starting point; a box or arrow whose ends coincide has no
    // extent.
    return s.tool == AnnotationTool::Pen || s.points.first() != s.points.last();
}

std::optional<ArrowShape> arrowShape(QPointF start, QPointF end)
{
    constexpr qreal headLength = 15, headHalfWidth = 7;
    const QPointF d = end - start;
    const qreal len = std::hypot(d.x(), d.y());
    // Also keeps the division by len below away from zero.
    if (len < 1) return std::nullopt;
    // Full size from 33 px (2.2 * 15) upwards; at 11 px k is 1/3, giving a head 5 px long.
    const qreal k = std::min<qreal>(1, len / (2.2 * headLength));
    const QPointF unit = d / len;
    const QPointF normal(-unit.y(), unit.x());
    const QPointF base = end - unit * headLength * k;
    const auto rounded = [](QPointF p) { return QPointF(std::round(p.x()), std::round(p.y())); };
    ArrowShape shape;
    shape.base = rounded(base);
    shape.head << rounded(end) << rounded(base + normal * headHalfWidth * k) << rounded(base - normal * headHalfWidth * k);
    return shape;
}

void drawAnnotations(QPainter& p, const QList<AnnotationStroke>& strokes, const QRect& clip, QPoint offset)
{
    if (strokes.isEmpty()) return;
    p.save();
    // Unlike the points, the clip is not moved by offset: it must already be in the painter's
    // coordinates.
    p.setClipRect(clip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const AnnotationStroke& s : strokes) {
        if (s.points.size() < 2) continue;
        const StrokeStyle style = strokeStyle(s);
        QPen pen(style.colour, std::max(2, style.width), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // An arrow leaves its solid brush set, which would fill a box painted after it.
        p.setBrush(Qt::NoBrush);
        const QPoint a = s.points.first() - offset, b = s.points.last() - offset;
        switch (s.tool) {
        case AnnotationTool::Box: {
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            p.drawRect(QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                              QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
            break;
        }
        case AnnotationTool::Pen: {
            // The points themselves on screen; moved (a copy) only for the output image.
            QPolygon line(s.points);
            if (!offset.isNull()) line.translate(-offset);
            p.drawPolyline(line);
            break;
        }
        case AnnotationTool::Arrow:
            if (const auto shape = arrowShape(a, b)) {
                p.drawLine(QPointF(a), shape->base);
                p.setBrush(style.colour);
                p.drawPolygon(shape->head);
            }
            break;
        case AnnotationTool::None: break;
        }
    }
    p.restore();
}

QRect strokeStepBounds(const AnnotationStroke& stroke, QPoint from, QPoint to)
{
    // Half the pen with its round cap, and a pixel of antialiasing either side.
    const int m = std::max(2, strokeStyle(stroke).width) / 2 + 2;
    // Normalizing allows movement in any direction; the 18 px mask pen gives m = 18 / 2 + 2 = 11.
    return QRect(from, to).normalized().adjusted(-m, -m, m, m);
}
