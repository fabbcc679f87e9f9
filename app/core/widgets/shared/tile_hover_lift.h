#pragma once
// A tile that grows to 1.06 times its size while hovered (150 ms), with the click cursor.

#include "app/core/widgets/shared/kit_motion.h"

#include <QWidget>

class TileHoverLift : public QWidget {
    Q_OBJECT
public:
    explicit TileHoverLift(QWidget* child, QWidget* parent = nullptr);

    double scale() const;
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* child_;
    KitTween lift_;
};
