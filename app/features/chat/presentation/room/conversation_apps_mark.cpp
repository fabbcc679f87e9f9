/*
 * Paints a tool button by hand: three or four outlined squares, the top-right one giving way to a
 * sparkle when there are apps, over a plate shown on hover or while active. The setters just store
 * a flag and, if it changed, request a repaint. paintEvent derives the whole picture from those
 * flags and the hover state.
 */
#include "app/features/chat/presentation/room/conversation_apps_mark.h"

#include "app/core/shell/app_palette_context.h"

#include <QPainter>
#include <QPainterPath>

ConversationAppsMark::ConversationAppsMark(QWidget* parent) : QToolButton(parent)
{
    setFixedSize(kPlate, kPlate);
    setCursor(Qt::PointingHandCursor);
    // Has Qt repaint when the pointer enters or leaves, so the underMouse() plate appears and
    // goes.
    setAttribute(Qt::WA_Hover);
}

void ConversationAppsMark::setHasApps(bool hasApps)
{
    if (hasApps_ == hasApps) return;
    hasApps_ = hasApps;
    update();
}

void ConversationAppsMark::setActive(bool active)
{
    if (active_ == active) return;
    active_ = active;
    update();
}

void ConversationAppsMark::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plate(0, 0, kPlate, kPlate);
    if (active_ || underMouse()) {
        QPainterPath path;
        path.addRoundedRect(plate, 10, 10);
        p.fillPath(path, active_ ? palette.accentSoft() : palette.border());
    }
    const double side = 8.8;
    const QPointF origin((kPlate - kBox) / 2.0, (kPlate - kBox) / 2.0);
    QPen pen(palette.textPrimary(), side * 0.17);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Top-right must stay last: the loop stops at index 3 to leave it empty, and the sparkle
    // centres on corners[3].
    const QList<QPointF> corners = {origin, origin + QPointF(0, kBox - side), origin + QPointF(kBox - side, kBox - side),
                                    origin + QPointF(kBox - side, 0)};
    for (int i = 0; i < corners.size(); ++i) {
        if (i == 3 && hasApps_) break;
        const QRectF square(corners[i], QSizeF(side, side));
        // Qt centres a stroke on its outline, so insetting by half the pen (1.496 / 2 = 0.748)
        // keeps it inside the 8.8 cell.
        p.drawRoundedRect(square.adjusted(pen.widthF() / 2, pen.widthF() / 2, -pen.widthF() / 2, -pen.widthF() / 2), side * 0.32, side * 0.32);
    }
    if (hasApps_) {
        // A four-pointed sparkle in the top-right cell, slightly larger while the launcher is open.
        const double size = side * 1.3 * (active_ ? 1.2 : 1.0);
        // At 11.44, or 13.728 when active, the sparkle overhangs its 8.8 cell by 1.32 or 2.464 per
        // side.
        const QPointF c = corners[3] + QPointF(side / 2, side / 2);
        QPainterPath star;
        star.moveTo(c + QPointF(0, -size / 2));
        // Using the centre as control point bends each side inward, giving sharp tips.
        star.quadTo(c, c + QPointF(size / 2, 0));
        star.quadTo(c, c + QPointF(0, size / 2));
        star.quadTo(c, c + QPointF(-size / 2, 0));
        star.quadTo(c, c + QPointF(0, -size / 2));
        p.setPen(Qt::NoPen);
        p.fillPath(star, palette.accent());
    }
}
