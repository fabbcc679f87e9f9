#pragma once
// A 4-pixel progress bar with rounded ends: track in the muted fill, value in the accent; it
// runs without a value (a sliding segment on the application clock) when the fraction is none.

#include "platform/time/clock.h"

#include <QWidget>

#include <optional>

class AppPalette;
class QPainter;
class QRectF;

// The bar's look in box, for views that paint their rows themselves; without a fraction the
// segment's place follows the application clock.
void paintKitProgressBar(QPainter& painter, const QRectF& box, std::optional<double> fraction, const AppPalette& palette);

class KitProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit KitProgressBar(std::optional<double> fraction = std::nullopt, QWidget* parent = nullptr);

    // Clamped to 0..1; none for an indeterminate bar.
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return fraction_; }
    bool indeterminate() const { return !fraction_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncFrames();

    std::optional<double> fraction_;
    TimerHandle frames_;
};
