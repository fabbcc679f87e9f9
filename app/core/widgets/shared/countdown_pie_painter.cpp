/*
 * Draws the pie through one static painter function that can be used on any QPainter, and wraps it
 * in a fixed-size widget that keeps the fraction and colour.
 */
#include "app/core/widgets/shared/countdown_pie_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

void CountdownPiePainter::paint(QPainter& painter, const QRectF& rect, double fraction, const QColor& color)
{
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Paired with restore below, so the caller's pen, brush and render hints come back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor faint = color;
    faint.setAlphaF(0.2);
    painter.setBrush(faint);
    painter.drawEllipse(rect);
    if (f > 0) {
        // The span is cut to whole sixteenths: 0.5 gives -2880, half a turn clockwise from the
        // top.
        painter.setBrush(color);
        // Qt counts angles counter-clockwise in sixteenths of a degree.
        painter.drawPie(rect, 90 * 16, -static_cast<int>(f * 360 * 16));
    }
    painter.restore();
}

CountdownPie::CountdownPie(int size, QWidget* parent) : QWidget(parent), size_(size), color_(0xFF, 0x81, 0x2A)
{
    setFixedSize(size, size);
}

void CountdownPie::setFraction(double fraction)
{
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void CountdownPie::setColor(QColor color)
{
    color_ = color;
    update();
}

void CountdownPie::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Inset by half a pixel so the smoothed edge stays inside: at size 12 the disc runs from 0.5
    // to 11.5.
    CountdownPiePainter::paint(p, QRectF(0.5, 0.5, size_ - 1, size_ - 1), fraction_, color_);
}
