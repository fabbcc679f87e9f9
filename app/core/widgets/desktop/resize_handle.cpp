/*
 * Turns left-button drags on a thin strip into a stream of distances along one axis. A press
 * records the pointer position and calls onDragStart, each move reports the difference from the
 * previous position through onDelta, and the release ends the drag. Hover and drag flags together
 * drive one tween, whose value sets the strip's opacity in paintEvent. The handle resizes nothing
 * itself; the callbacks do.
 */
#include "app/core/widgets/desktop/resize_handle.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kVerticalHandleWidth = 8;
}

// The tween's callback requests a repaint, which is what makes the fade visible. The size is fixed
// across the strip and expands along it.
ResizeHandle::ResizeHandle(Qt::Orientation axis, std::function<void(double)> onDelta, std::function<void()> onDragStart, QWidget* parent)
    : QWidget(parent), axis_(axis), onDelta_(std::move(onDelta)), onDragStart_(std::move(onDragStart)), strip_([this] { update(); })
{
    setObjectName("resizeHandle");
    setCursor(axis == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    if (axis == Qt::Horizontal) {
        setFixedWidth(kVerticalHandleWidth);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(KitLook::kResizeHandleHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

// The axis is the drag direction, not the strip's own: an upright strip is dragged sideways, so it
// passes Qt::Horizontal.
VerticalResizeHandle::VerticalResizeHandle(std::function<void(double)> onDelta, std::function<void()> onDragStart, QWidget* parent)
    : ResizeHandle(Qt::Horizontal, std::move(onDelta), std::move(onDragStart), parent)
{
}

HorizontalResizeHandle::HorizontalResizeHandle(std::function<void(double)> onDelta, std::function<void()> onDragStart, QWidget* parent)
    : ResizeHandle(Qt::Vertical, std::move(onDelta), std::move(onDragStart), parent)
{
}

// Expects global coordinates. The handle can move as its panes are resized, which would distort
// distances measured in its own coordinates.
double ResizeHandle::along(const QPointF& global) const
{
    return axis_ == Qt::Horizontal ? global.x() : global.y();
}

// Needs calling after each change of hovered_ or dragging_. With either one set the strip stays
// lit, so leaving the handle in mid-drag doesn't fade it.
void ResizeHandle::sync()
{
    strip_.animateTo(hovered_ || dragging_ ? 1.0 : 0.0, KitLook::kStateFadeMs);
}

void ResizeHandle::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    sync();
    QWidget::enterEvent(event);
}

void ResizeHandle::leaveEvent(QEvent* event)
{
    hovered_ = false;
    sync();
    QWidget::leaveEvent(event);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    last_ = along(event->globalPosition());
    // Runs before any distance is reported, so the owner can note its starting size here.
    if (onDragStart_) onDragStart_();
    sync();
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    const double now = along(event->globalPosition());
    const double delta = now - last_;
    // Distances are steps, not totals: positions 100, 104, 101 report 4 and then -3. Moves purely
    // across the axis give 0 and are not reported.
    last_ = now;
    if (delta != 0 && onDelta_) onDelta_(delta);
    event->accept();
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    sync();
    event->accept();
}

void ResizeHandle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& p = AppPaletteContext::palette(this);
    const double s = strip_.value();
    const QColor strip = kitFaded(KitRoles::accent(p), KitLook::kResizeStripOpacity * s);
    const int t = KitLook::kResizeStrip;
    if (axis_ == Qt::Horizontal) {
        painter.fillRect(QRectF((width() - t) / 2.0, 0, t, height()), strip);
        // This hairline is painted at all times, while the one in the other branch shows only
        // during hover or drag.
        painter.fillRect(QRectF(0, 0, 0.5, height()), KitRoles::hairline(p));
    } else {
        painter.fillRect(QRectF(0, (height() - t) / 2.0, width(), t), strip);
        if (hovered_ || dragging_) painter.fillRect(QRectF(0, height() / 2.0 - 0.25, width(), 0.5), KitRoles::hairline(p));
    }
}
