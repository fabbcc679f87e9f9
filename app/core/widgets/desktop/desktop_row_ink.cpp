/*
 * Draws a row's rounded backdrop and turns pointer, focus and selection state into its fill and
 * outline. DesktopRowHighlight holds one child and two flags, and a change of either flag asks for
 * a repaint. The setters and the hover and focus events of DesktopRowInk lead to sync(), which
 * works out both flags from options_, hovered_ and the widget's focus. Clicks take a separate
 * path: a left press starts the long-press timer, and the release decides whether the tap still
 * counts.
 */
#include "app/core/widgets/desktop/desktop_row_ink.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kLongPressMs = 500;
}

DesktopRowHighlight::DesktopRowHighlight(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setChild(child);
}

// Takes over child through the layout, which reparents it; the previous child is deleted on a
// later pass of the event loop. A null child leaves the row empty.
void DesktopRowHighlight::setChild(QWidget* child)
{
    if (child_) {
        layout()->removeWidget(child_);
        child_->deleteLater();
    }
    child_ = child;
    if (child_) layout()->addWidget(child_);
}

void DesktopRowHighlight::setHighlighted(bool on)
{
    if (on == highlighted_) return;
    highlighted_ = on;
    update();
}

void DesktopRowHighlight::setOutlined(bool on)
{
    if (on == outlined_) return;
    outlined_ = on;
    update();
}

// With insets of 8 and 2, a row of 200 by 40 gives a box of 184 by 36 at (8, 2).
QRectF DesktopRowHighlight::backdropRect() const
{
    if (!highlighted_ && !outlined_) return {};
    return QRectF(rect()).adjusted(KitLook::kRowInsetH, KitLook::kRowInsetV, -KitLook::kRowInsetH, -KitLook::kRowInsetV);
}

void DesktopRowHighlight::paintEvent(QPaintEvent*)
{
    if (!highlighted_ && !outlined_) return;
    QPainter painter(this);
    paintBackdrop(painter, QRectF(rect()), highlighted_, outlined_, AppPaletteContext::palette(this));
}

void DesktopRowHighlight::paintBackdrop(QPainter& painter, const QRectF& row, bool highlighted, bool outlined, const AppPalette& p)
{
    if (!highlighted && !outlined) return;
    const QRectF box = row.adjusted(KitLook::kRowInsetH, KitLook::kRowInsetV, -KitLook::kRowInsetH, -KitLook::kRowInsetV);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = KitLook::kRowRadius;
    if (highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitRoles::rowHighlight(p));
        painter.drawRoundedRect(box, r, r);
    }
    if (outlined) {
        // A pen straddles its path, so the path moves in by half the pen width to keep the stroke
        // inside the box.
        const double half = KitLook::kRowOutline / 2;
        painter.setPen(QPen(KitRoles::accent(p), KitLook::kRowOutline));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), r, r);
    }
    painter.restore();
}

DesktopRowInk::DesktopRowInk(QWidget* child, DesktopRowInkOptions options, QWidget* parent)
    : DesktopRowHighlight(child, parent), options_(std::move(options))
{
    setObjectName("desktopRowInk");
    sync();
}

bool DesktopRowInk::interactive() const
{
    return options_.onTap || options_.onLongPress || options_.onSecondaryTapDown;
}

void DesktopRowInk::setSelected(bool selected)
{
    options_.selected = selected;
    sync();
}

void DesktopRowInk::setFocused(bool focused)
{
    options_.focused = focused;
    sync();
}

void DesktopRowInk::setOptions(DesktopRowInkOptions options)
{
    options_ = std::move(options);
    sync();
}

// hovered_ is tracked even while the row has no callbacks, so a row that gains some through
// setOptions() under a resting pointer lights up at once. Repeated calls are cheap, since
// setHighlighted() and setOutlined() return early on an unchanged value.
void DesktopRowInk::sync()
{
    if (interactive()) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    setHighlighted((hovered_ && interactive()) || options_.selected);
    // The keyboard's own focus (a Tab stop for screen readers) shows as the row focus does.
    setOutlined(options_.focused || (hasFocus() && focusPolicy() != Qt::NoFocus));
}

// Qt moves the focus before it sends this event, so hasFocus() already gives the new state in
// sync().
void DesktopRowInk::focusInEvent(QFocusEvent* event)
{
    sync();
    QWidget::focusInEvent(event);
}

void DesktopRowInk::focusOutEvent(QFocusEvent* event)
{
    sync();
    QWidget::focusOutEvent(event);
}

void DesktopRowInk::setHovered(bool hovered)
{
    if (hovered == hovered_) return;
    hovered_ = hovered;
    ++hoverChanges_;
    sync();
}

void DesktopRowInk::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void DesktopRowInk::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void DesktopRowInk::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && options_.onSecondaryTapDown) {
        options_.onSecondaryTapDown(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && interactive()) {
        pressed_ = true;
        longPressed_ = false;
        if (options_.onLongPress) {
            longPress_ = Clock::current().schedule(kLongPressMs, [this] {
                longPressed_ = true;
                // setOptions() may have replaced the callbacks during the wait, hence the second
                // check.
                if (options_.onLongPress) options_.onLongPress();
            });
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// A release after 300 ms cancels the timer and taps; one after 700 ms finds longPressed_ set at
// 500 ms and does nothing more. Letting go outside the row also drops the tap. Without onLongPress
// no timer runs, so a hold of any length is a tap.
void DesktopRowInk::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        longPress_.cancel();
        if (!longPressed_ && rect().contains(event->position().toPoint()) && options_.onTap) options_.onTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
