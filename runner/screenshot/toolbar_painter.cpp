/*
 * Paints the overlay's toolbar and tooltips from prepared items, without keeping state or working
 * out the layout. An item is drawn as a dashed add button, a filled text button, an ink swatch or
 * an icon, tested in that order. The painter's settings are saved and restored around each
 * drawing, but inside the toolbar they carry over from item to item, so a branch sets the pen and
 * brush it needs. Text is measured with the same font it is drawn in.
 */
#include "runner/screenshot/toolbar_painter.h"

#include "runner/screenshot/overlay_palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

using namespace OverlayPalette;

QColor inkColour(InkColour ink)
{
    switch (ink) {
    case InkColour::White: return white;
    case InkColour::Mask: return mask;
    case InkColour::Red: break;
    }
    // Red leaves the switch by its break, so this also serves a value outside the enum.
    return red;
}

int dotDiameter(InkColour ink)
{
    // The dot grows with the ink: 8 px for red, 12 for white and 17 for the mask.
    return ink == InkColour::Red ? 8 : ink == InkColour::White ? 12 : 17;
}

// A 17 px glyph centred in the item, drawn with a 1.5 px line.
void drawIcon(QPainter& p, ToolbarIcon icon, const QRectF& item, const QColor& colour)
{
    const QPointF c = item.center();
    const qreal r = 8.5;
    const QRectF g(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Maps fractions of the glyph box to pixels. For an item of 32 x 32 at (0, 0) the box runs
    // from 7.5 to 24.5, so at(0.2, 0.5) is (10.9, 16).
    const auto at = [&g](qreal x, qreal y) { return QPointF(g.left() + x * g.width(), g.top() + y * g.height()); };
    switch (icon) {
    case ToolbarIcon::Box: p.drawRect(QRectF(at(0.12, 0.2), at(0.88, 0.8))); break;
    case ToolbarIcon::Pen: {
        QPainterPath path;
        path.moveTo(at(0.15, 0.85));
        path.lineTo(at(0.25, 0.6));
        path.lineTo(at(0.7, 0.15));
        path.lineTo(at(0.85, 0.3));
        path.lineTo(at(0.4, 0.75));
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case ToolbarIcon::Arrow:
        p.drawLine(at(0.18, 0.82), at(0.82, 0.18));
        p.drawPolyline(QPolygonF{at(0.45, 0.18), at(0.82, 0.18), at(0.82, 0.55)});
        break;
    case ToolbarIcon::Undo: {
        QPainterPath path;
        path.moveTo(at(0.2, 0.45));
        path.cubicTo(at(0.35, 0.15), at(0.9, 0.2), at(0.85, 0.55));
        path.cubicTo(at(0.8, 0.85), at(0.45, 0.85), at(0.35, 0.8));
        p.drawPath(path);
        // The middle point is the start of the curve, which joins the arrowhead to it.
        p.drawPolyline(QPolygonF{at(0.15, 0.2), at(0.2, 0.45), at(0.45, 0.45)});
        break;
    }
    case ToolbarIcon::More:
        // The dots are the one glyph with a fill; the restore at the end takes the brush back.
        p.setBrush(colour);
        for (qreal x : {0.2, 0.5, 0.8}) p.drawEllipse(at(x, 0.5), 1.2, 1.2);
        break;
    case ToolbarIcon::Save:
        p.drawLine(at(0.5, 0.12), at(0.5, 0.65));
        p.drawPolyline(QPolygonF{at(0.28, 0.45), at(0.5, 0.67), at(0.72, 0.45)});
        p.drawPolyline(QPolygonF{at(0.15, 0.7), at(0.15, 0.88), at(0.85, 0.88), at(0.85, 0.7)});
        break;
    case ToolbarIcon::Send:
        // The fourth point is the notch at the back, where the inner line starts.
        p.drawPolygon(QPolygonF{at(0.12, 0.2), at(0.9, 0.5), at(0.12, 0.8), at(0.25, 0.5)});
        p.drawLine(at(0.25, 0.5), at(0.55, 0.5));
        break;
    case ToolbarIcon::Cancel:
        p.drawLine(at(0.22, 0.22), at(0.78, 0.78));
        p.drawLine(at(0.78, 0.22), at(0.22, 0.78));
        break;
    // Copy is drawn as a tick, not as two sheets.
    case ToolbarIcon::Copy: p.drawPolyline(QPolygonF{at(0.15, 0.52), at(0.4, 0.76), at(0.86, 0.26)}); break;
    case ToolbarIcon::None: break;
    }
    p.restore();
}

} // namespace

QFont overlayFont(int pixelSize)
{
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"), QStringLiteral("Noto Color Emoji")});
    // Pixels, not points, so the size does not follow the screen's DPI setting.
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Normal);
    return f;
}

int chipTextWidth(const QString& s)
{
    // Rounded up so that the text fits: 40.2 becomes 41. The font size must match the one
    // paintToolbar uses, or chips come out too narrow or too wide.
    return int(std::ceil(QFontMetricsF(overlayFont(13)).horizontalAdvance(s)));
}

void paintToolbar(QPainter& p, const QList<ToolbarItem>& items, const QRect& barRect, int hovered)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(barRect, 4, 4);
    p.setFont(overlayFont(13));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ToolbarItem& it = items[i];
        // A disabled item does not light up, and an index outside the list, such as -1, lights
        // none.
        const bool hot = i == hovered && it.enabled;
        const QRectF r = it.rect;
        // Tested by id before isText, so this item gets the dashed look even when it is marked as
        // text.
        if (it.id == QLatin1String("addDirective")) {
            QPen dash(accent, 1, Qt::CustomDashLine, Qt::FlatCap);
            // Counted in pen widths, here 1 px: 3 px drawn, 2 px left out.
            dash.setDashPattern({3, 2});
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            // The inset of half a pixel keeps the 1 px line inside the item and on whole pixels.
            p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            p.setPen(accent);
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, it.text);
        } else if (it.isText) {
            p.setPen(Qt::NoPen);
            p.setBrush(hot ? accentHover : accent);
            p.drawRoundedRect(r, 6, 6);
            p.setPen(Qt::white);
            p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, it.text);
        } else if (it.isSwatch) {
            if (hot) {
                p.setPen(Qt::NoPen);
                p.setBrush(hover);
                p.drawRoundedRect(r, 2.5, 2.5);
            }
            const qreal d = dotDiameter(it.ink);
            p.setPen(QPen(text, 1));
            p.setBrush(inkColour(it.ink));
            // The outline adds half a pixel all round, so the red dot's radius of 3.5 comes out 8
            // px across.
            p.drawEllipse(r.center(), d / 2 - 0.5, d / 2 - 0.5);
            if (it.active) {
                p.setPen(QPen(text, 2));
                p.setBrush(Qt::NoBrush);
                // For the red dot the radius is 7 and the 2 px line covers 6 to 8, which leaves a
                // 2 px gap around the dot.
                p.drawEllipse(r.center(), d / 2 + 4 - 1, d / 2 + 4 - 1);
            }
        } else {
            p.setPen(Qt::NoPen);
            if (hot) {
                p.setBrush(hover);
                p.drawRoundedRect(r, 2.5, 2.5);
            }
            // Painted after the hover fill and over it, so an active item looks the same under the
            // pointer.
            if (it.active) {
                p.setBrush(accent);
                p.drawRoundedRect(r, 2.5, 2.5);
            }
            // Active is asked before enabled: white stands on the accent fill, and the muted
            // colour is left for items that are neither.
            drawIcon(p, it.icon, r, it.active ? QColor(Qt::white) : it.enabled ? text : muted);
        }
    }
    p.restore();
}

void paintTooltip(QPainter& p, const QRect& box, const QString& tip)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tooltip);
    p.drawRoundedRect(box, 2.5, 2.5);
    p.setFont(overlayFont(13));
    p.setPen(text);
    // Keeps 5 px free on the left and right; the height is used in full for centring.
    p.drawText(box.adjusted(5, 0, -5, 0), Qt::AlignCenter | Qt::TextSingleLine, tip);
    p.restore();
}
