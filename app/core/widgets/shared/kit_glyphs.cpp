/*
 * Draws small outline glyphs by mapping a fixed grid onto the caller's box and stroking paths on
 * it; the painter's state is restored afterwards.
 */
#include "app/core/widgets/shared/kit_glyphs.h"

#include <QPainterPath>
#include <QPolygonF>

void paintKitGlyph(QPainter& p, KitGlyph glyph, const QRectF& box, const QColor& colour)
{
    constexpr double kGrid = 20.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The pen scales too: a box 16 wide gives a factor of 0.8 and a stroke of 1.44. A box that is
    // not square stretches the glyph.
    p.scale(box.width() / kGrid, box.height() / kGrid);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case KitGlyph::chatBubble: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(2, 3, 16, 11), 3, 3);
        // The tail is an open second subpath from the bubble's bottom edge, at 3 + 11 = 14.
        bubble.moveTo(6, 14);
        bubble.lineTo(5, 18);
        bubble.lineTo(10, 14);
        p.drawPath(bubble);
        break;
    }
    case KitGlyph::file:
        p.drawPolygon(QPolygonF{{4.5, 2}, {12, 2}, {15.5, 5.5}, {15.5, 18}, {4.5, 18}});
        p.drawPolyline(QPolygonF{{12, 2}, {12, 5.5}, {15.5, 5.5}});
        break;
    }
    p.restore();
}
