/*
 * Grows a child about the holder's centre while the pointer is over it, by resizing the child.
 * Enter and leave set the tween's target; its ticks and the holder's resizes both end in place().
 */
#include "app/core/widgets/shared/tile_hover_lift.h"

#include "app/core/widgets/shared/kit_look.h"

#include <cmath>

TileHoverLift::TileHoverLift(QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child), lift_([this] { place(); })
{
    setObjectName("tileHoverLift");
    setCursor(Qt::PointingHandCursor);
    child_->setParent(this);
    place();
}

double TileHoverLift::scale() const
{
    return 1.0 + (KitLook::kTileLift - 1.0) * lift_.value();
}

QSize TileHoverLift::sizeHint() const
{
    // Room for the lifted tile, so it never clips against the holder.
    const QSize base = child_->sizeHint();
    return {static_cast<int>(std::ceil(base.width() * KitLook::kTileLift)), static_cast<int>(std::ceil(base.height() * KitLook::kTileLift))};
}

void TileHoverLift::enterEvent(QEnterEvent* event)
{
    lift_.animateTo(1.0, KitLook::kStateFadeMs);
    QWidget::enterEvent(event);
}

void TileHoverLift::leaveEvent(QEvent* event)
{
    lift_.animateTo(0.0, KitLook::kStateFadeMs);
    QWidget::leaveEvent(event);
}

void TileHoverLift::resizeEvent(QResizeEvent* event)
{
    place();
    QWidget::resizeEvent(event);
}

void TileHoverLift::place()
{
    // The child at rest is the holder's size divided by the lift, so the lifted child just fills
    // the holder: with 1.06, a holder 106 wide has a child of 100 that grows to 106.
    const QSizeF base = QSizeF(size()) / KitLook::kTileLift;
    const QSizeF now = base * scale();
    const QPointF origin((width() - now.width()) / 2, (height() - now.height()) / 2);
    child_->setGeometry(QRectF(origin, now).toRect());
}
