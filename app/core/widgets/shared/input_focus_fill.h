#pragma once
// A background for inputs that follows the focus inside it: the focused-input fill with a
// 1-pixel border while something inside has the focus, the muted fill otherwise, animated in
// 150 ms. It never takes the focus itself and is no stop of keyboard traversal.

#include "app/core/widgets/shared/kit_motion.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

#include <optional>

struct InputFocusFillOptions {
    int borderRadius = 10;
    std::optional<QColor> fillColor;
    std::optional<QColor> focusedFillColor;
    QMargins padding{12, 8, 12, 8};
};

class InputFocusFill : public QWidget {
    Q_OBJECT
public:
    InputFocusFill(QWidget* child, InputFocusFillOptions options = {}, QWidget* parent = nullptr);
    ~InputFocusFill() override;

    bool focused() const { return focused_; }
    // The fill and border drawn now (between the two looks while animating).
    QColor currentFill() const;
    QColor currentBorder() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void focusMoved(QWidget* now);

    InputFocusFillOptions options_;
    bool focused_ = false;
    KitTween tween_;
    QMetaObject::Connection focusWatch_;
};
