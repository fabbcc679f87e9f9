#pragma once
// The bar that replaces the composer while messages are being selected: cancel (with the count
// and the glyph of how a forward would travel), forward and delete. Stateless: the chat room
// builds a new one from its selection.
//
//   bar->update({.selectedCount = 2, .attachmentCount = 0, .shape = BatchForwardShape::markdown});

#include "app/features/chat/logic/forwarding/forward_shapes.h"

#include <QString>
#include <QWidget>

#include <functional>

class AppButton;
class QHBoxLayout;
class QLabel;
class QToolButton;

// The glyph of a forward shape, cross-fading when the shape changes.
class ForwardShapeBadge : public QWidget {
    Q_OBJECT
public:
    ForwardShapeBadge(BatchForwardShape shape, int size = 20, QWidget* parent = nullptr);
    void setShape(BatchForwardShape shape);
    BatchForwardShape shape() const { return shape_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BatchForwardShape shape_;
    int size_;
};

struct SelectionBarState {
    int selectedCount = 0;
    int attachmentCount = 0;
    BatchForwardShape shape = BatchForwardShape::single;
};

// The shape's label ("Forward as md", "Forward md + 3", …); empty for single.
QString forwardShapeLabel(BatchForwardShape shape, int attachmentCount);

class SelectionBar : public QWidget {
    Q_OBJECT
public:
    SelectionBar(std::function<void()> onCancel, std::function<void()> onForward, std::function<void()> onDelete,
                 QWidget* parent = nullptr);
    void setState(SelectionBarState state);
    const SelectionBarState& state() const { return state_; }
    // The cancel label as read: the text before the glyph, and the text after it.
    QString cancelText() const;
    bool badgeShown() const;
    ForwardShapeBadge* badge() const { return badge_; }
    QToolButton* cancelButton() const { return cancel_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* deleteButton() const { return delete_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SelectionBarState state_;
    QToolButton* cancel_;
    QLabel* before_;
    ForwardShapeBadge* badge_;
    QLabel* after_;
    QToolButton* forward_;
    QToolButton* delete_;
};
