/*
 * Draws a rounded track with either a filled share or a sliding segment. The painting function
 * keeps no state and takes the segment's place from the clock, so the widget's frame timer only
 * asks for repaints. That timer is matched to the fraction and visibility whenever either changes.
 */
#include "app/core/widgets/shared/kit_progress_bar.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>

#include <algorithm>

KitProgressBar::KitProgressBar(std::optional<double> fraction, QWidget* parent) : QWidget(parent)
{
    setObjectName("kitProgressBar");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(KitLook::kProgressHeight);
    setFraction(fraction);
}

void KitProgressBar::setFraction(std::optional<double> fraction)
{
    if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
    fraction_ = fraction;
    syncFrames();
    update();
}

QSize KitProgressBar::sizeHint() const
{
    return {120, KitLook::kProgressHeight};
}

void paintKitProgressBar(QPainter& painter, const QRectF& box, std::optional<double> fraction, const AppPalette& p)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double r = box.height() / 2.0;
    painter.setBrush(KitRoles::mutedFill(p));
    painter.drawRoundedRect(box, r, r);
    painter.setBrush(KitRoles::accent(p));
    if (fraction) {
        painter.drawRoundedRect(QRectF(box.x(), box.y(), box.width() * std::clamp(*fraction, 0.0, 1.0), box.height()), r, r);
    } else {
        // The segment starts fully left of the box and ends fully right of it. For a width of 100
        // it is 30 wide and travels from -30 to 100; at 750 ms its left edge is at 35.
        const double phase = static_cast<double>(Clock::current().nowMs() % 1500) / 1500.0;
        const double seg = box.width() * 0.3;
        painter.save();
        // Cuts off the parts of the segment that lie outside the track at both ends.
        painter.setClipRect(box);
        painter.drawRoundedRect(QRectF(box.x() - seg + (box.width() + seg) * phase, box.y(), seg, box.height()), r, r);
        painter.restore();
    }
    painter.restore();
}

void KitProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintKitProgressBar(painter, QRectF(rect()), fraction_, AppPaletteContext::palette(this));
}

void KitProgressBar::showEvent(QShowEvent* event)
{
    syncFrames();
    QWidget::showEvent(event);
}

void KitProgressBar::hideEvent(QHideEvent* event)
{
    // Cancelled directly, because a minimised window can send a hide event while isVisible() stays
    // true.
    frames_.cancel();
    QWidget::hideEvent(event);
}

void KitProgressBar::syncFrames()
{
    if (!fraction_ && isVisible()) {
        // A timer that already runs is kept, so repeated calls do not restart it.
        if (!frames_.active()) frames_ = Clock::current().periodic(KitLook::kFrameMs, [this] { update(); });
    } else {
        frames_.cancel();
    }
}
