#pragma once
// Drag strips between panes. The vertical handle sits between side-by-side panes and reports
// horizontal drag distances; the horizontal one (14 tall) sits between stacked panes and
// reports vertical ones. While hovered or dragged an accent strip shows (18 % opacity, fading
// in 150 ms), and it stays for the whole drag even when the pointer leaves the handle.

#include "app/core/widgets/shared/kit_motion.h"

#include <QWidget>

#include <functional>

class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    bool hovered() const { return hovered_; }
    bool dragging() const { return dragging_; }
    // The strip's opacity now, 0..1 of its 18 %.
    double stripOpacity() const { return strip_.value(); }

protected:
    ResizeHandle(Qt::Orientation axis, std::function<void(double)> onDelta, std::function<void()> onDragStart, QWidget* parent);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    double along(const QPointF& global) const;

    Qt::Orientation axis_; // the direction the drag reports
    std::function<void(double)> onDelta_;
    std::function<void()> onDragStart_;
    bool hovered_ = false;
    bool dragging_ = false;
    double last_ = 0;
    KitTween strip_;
};

class VerticalResizeHandle : public ResizeHandle {
    Q_OBJECT
public:
    explicit VerticalResizeHandle(std::function<void(double)> onDelta, std::function<void()> onDragStart = {}, QWidget* parent = nullptr);
};

class HorizontalResizeHandle : public ResizeHandle {
    Q_OBJECT
public:
    explicit HorizontalResizeHandle(std::function<void(double)> onDelta, std::function<void()> onDragStart = {}, QWidget* parent = nullptr);
};
