#pragma once
// A small countdown pie: a faint full disc with the remaining fraction drawn over it as a
// slice from twelve o'clock, clockwise.
//
//   CountdownPiePainter::paint(p, QRectF(0, 0, 12, 12), 0.4, palette.accent());

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

class CountdownPiePainter {
public:
    static void paint(QPainter& painter, const QRectF& rect, double fraction, const QColor& color);
};

// The pie as a widget of a fixed size.
class CountdownPie : public QWidget {
    Q_OBJECT
public:
    explicit CountdownPie(int size = 12, QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    void setColor(QColor color);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    double fraction_ = 1.0; // full until the first tick
    QColor color_;
};
