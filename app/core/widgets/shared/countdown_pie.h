#pragma once
// A small countdown pie: the remaining fraction drawn as a filled sector from twelve o'clock,
// clockwise, over a faint full disc.
//
//   auto* pie = new CountdownPie(palette.accent(), this);
//   pie->setFraction(remaining / total);

#include <QColor>
#include <QWidget>

class CountdownPie : public QWidget {
    Q_OBJECT
public:
    explicit CountdownPie(QColor color, QWidget* parent = nullptr);

    // Clamped to 0..1.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    void setColor(QColor color);

    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    double fraction_ = 1.0;
};
