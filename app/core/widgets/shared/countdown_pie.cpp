/*
 * Paints a faint disc with a solid sector over it for the remaining fraction, repainting when the
 * fraction or colour changes.
 */
#include "app/core/widgets/shared/countdown_pie.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

CountdownPie::CountdownPie(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color))
{
    setFixedSize(sizeHint());
}

void CountdownPie::setFraction(double fraction)
{
    // NaN would pass through clamp, so non-finite input, such as 0 / 0, counts as nothing left.
    const double next = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (next == fraction_) return;
    fraction_ = next;
    update();
}

void CountdownPie::setColor(QColor color)
{
    color_ = std::move(color);
    update();
}

void CountdownPie::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor faint = color_;
    faint.setAlphaF(0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawEllipse(box);
    if (fraction_ <= 0) return;
    // Starts at twelve o'clock, with a negative span for clockwise: 0.25 gives -1440, a quarter
    // turn.
    p.setBrush(color_);
    // Qt angles are in 1/16 degree, counter-clockwise from three o'clock.
    p.drawPie(box, 90 * 16, -static_cast<int>(std::lround(fraction_ * 360 * 16)));
}
