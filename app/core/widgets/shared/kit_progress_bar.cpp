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

void KitProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const AppPalette& p = AppPaletteContext::palette(this);
    const double r = height() / 2.0;
    painter.setBrush(KitRoles::mutedFill(p));
    painter.drawRoundedRect(QRectF(rect()), r, r);
    painter.setBrush(KitRoles::accent(p));
    if (fraction_) {
        painter.drawRoundedRect(QRectF(0, 0, width() * *fraction_, height()), r, r);
    } else {
        const double phase = static_cast<double>(Clock::current().nowMs() % 1500) / 1500.0;
        const double seg = width() * 0.3;
        painter.drawRoundedRect(QRectF(-seg + (width() + seg) * phase, 0, seg, height()), r, r);
    }
}

void KitProgressBar::showEvent(QShowEvent* event)
{
    syncFrames();
    QWidget::showEvent(event);
}

void KitProgressBar::hideEvent(QHideEvent* event)
{
    frames_.cancel();
    QWidget::hideEvent(event);
}

void KitProgressBar::syncFrames()
{
    if (!fraction_ && isVisible()) {
        if (!frames_.active()) frames_ = Clock::current().periodic(KitLook::kFrameMs, [this] { update(); });
    } else {
        frames_.cancel();
    }
}
