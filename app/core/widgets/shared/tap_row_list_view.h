#pragma once
// A list view whose rows are pressed like buttons: a left press and release on one row is a tap
// (a double click's second press is a tap of its own), the pointer's row is the hovered one and
// is repainted as it moves. Subclasses decide what a press does and what a tap means.

#include <QListView>
#include <QRect>

#include <functional>

class TapRowListView : public QListView {
    Q_OBJECT
public:
    explicit TapRowListView(QWidget* parent = nullptr) : QListView(parent) {}

    std::function<void(int row)> onHover;
    // The row's place in the viewport (laid out first when a change is pending).
    QRect rowRect(int row);

protected:
    // A left release on the row the press began on.
    virtual void rowTapped(int row, Qt::KeyboardModifiers modifiers) = 0;
    // The row a left press began on, -1 for none.
    void setPressedRow(int row) { pressedRow_ = row; }
    void hover(int row);

    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int pressedRow_ = -1;
    int hoveredRow_ = -1;
};
