#pragma once
// The quiet pointer feedback of desktop rows: a rounded backdrop (inset 8 left and right, 2 top
// and bottom) filled while highlighted and outlined in the accent while focused, behind a row
// that reacts to taps, long presses and secondary taps without any ripple.
//
//   auto* row = new DesktopRowInk(content, {.onTap = [=] { open(id); }, .selected = current == id});

#include "platform/time/clock.h"

#include <QPoint>
#include <QRectF>
#include <QWidget>

#include <functional>

class AppPalette;
class QPainter;

// The backdrop alone, around a child; it never takes the pointer.
class DesktopRowHighlight : public QWidget {
    Q_OBJECT
public:
    explicit DesktopRowHighlight(QWidget* child = nullptr, QWidget* parent = nullptr);

    void setChild(QWidget* child);
    QWidget* child() const { return child_; }
    bool highlighted() const { return highlighted_; }
    bool outlined() const { return outlined_; }
    void setHighlighted(bool on);
    void setOutlined(bool on);
    // Where the backdrop is drawn (empty when neither flag is on).
    QRectF backdropRect() const;
    // The same backdrop drawn into a painted row of that rectangle (a list's delegate).
    static void paintBackdrop(QPainter& painter, const QRectF& row, bool highlighted, bool outlined, const AppPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* child_ = nullptr;
    bool highlighted_ = false;
    bool outlined_ = false;
};

struct DesktopRowInkOptions {
    std::function<void()> onTap;
    std::function<void()> onLongPress;
    std::function<void(QPoint globalPos)> onSecondaryTapDown;
    bool selected = false;
    bool focused = false; // the row has the keyboard's row focus: the accent outline
};

class DesktopRowInk : public DesktopRowHighlight {
    Q_OBJECT
public:
    DesktopRowInk(QWidget* child, DesktopRowInkOptions options, QWidget* parent = nullptr);

    bool interactive() const;
    bool hovered() const { return hovered_; }
    // How often the hovered flag changed (each change redraws once).
    int hoverChanges() const { return hoverChanges_; }
    void setSelected(bool selected);
    void setFocused(bool focused);
    void setOptions(DesktopRowInkOptions options);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovered(bool hovered);
    void sync();

    DesktopRowInkOptions options_;
    bool hovered_ = false;
    int hoverChanges_ = 0;
    bool pressed_ = false;
    bool longPressed_ = false;
    TimerHandle longPress_;
};
