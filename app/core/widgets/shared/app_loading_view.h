#pragma once
// The kit's progress indicator: a circular spinner (stroke 2, accent colour) centred in a
// size-by-size square, turning on the application clock while shown.

#include "app/core/theme/app_palette.h"
#include "platform/time/clock.h"

#include <QColor>
#include <QWidget>

#include <optional>

class AppLoadingView : public QWidget {
    Q_OBJECT
public:
    explicit AppLoadingView(int size = 24, QWidget* parent = nullptr);

    int indicatorSize() const { return size_; }
    // Another colour role than the accent (the danger cell's spinner).
    void setRole(QColor (*role)(const AppPalette&)) { role_ = role; update(); }

    QSize sizeHint() const override { return {size_, size_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    QColor (*role_)(const AppPalette&) = nullptr;
    TimerHandle frames_;
};
