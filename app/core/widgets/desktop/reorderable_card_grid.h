#pragma once
// Boards of cards the user rearranges by dragging one card onto another: the two trade places.
// The grid flows its cards in wrapping rows, then the trailing controls (not draggable); it
// reports (dragged position, target position) and leaves the new order to its owner, who
// rebuilds it (swappedInList).
//
//   new ReorderableCardGrid({.cards = tiles, .onSwap = [=](int from, int to) { save(swappedInList(order, from, to)); }});

#include <QLayout>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

// Left to right, wrapping into new rows.
class CardFlowLayout : public QLayout {
public:
    CardFlowLayout(int spacing, int runSpacing, QWidget* parent = nullptr);
    ~CardFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    int runSpacing_;
};

class ReorderSwapSlot;

class ReorderableCardGrid : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QList<QWidget*> cards;
        QList<QWidget*> trailing;
        std::function<void(int from, int to)> onSwap;
        int spacing = 16;
        int runSpacing = 16;
    };
    explicit ReorderableCardGrid(Options options, QWidget* parent = nullptr);

    const QList<ReorderSwapSlot*>& swapSlots() const { return slots_; }
    // The slot under a point of the grid, or none (trailing controls and gaps are none).
    ReorderSwapSlot* slotAt(QPoint gridPoint) const;

private:
    friend class ReorderSwapSlot;
    void dragMoved(ReorderSwapSlot* from, QPoint gridPoint);
    void dragEnded(ReorderSwapSlot* from, QPoint gridPoint);

    Options options_;
    QList<ReorderSwapSlot*> slots_;
};

// One card as drag source and drop target. While dragged its card shows at 0.3 and a copy at
// 0.85 follows the pointer; an acceptable hover draws the accent border over the card.
class ReorderSwapSlot : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDraggedOpacity = 0.3;
    static constexpr double kGhostOpacity = 0.85;
    static constexpr int kBorderWidth = 2;
    static constexpr int kBorderRadius = 12;

    ReorderSwapSlot(int index, QWidget* card, ReorderableCardGrid* grid);

    int index() const { return index_; }
    QWidget* card() const { return card_; }
    bool dragging() const { return ghost_ != nullptr; }
    bool highlighted() const { return highlighted_; }
    // A drop target takes any other card's position.
    bool accepts(int draggedIndex) const { return draggedIndex != index_; }
    void setHighlighted(bool on);
    QWidget* ghost() const { return ghost_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startDrag();
    void finishDrag();

    int index_;
    QWidget* card_;
    ReorderableCardGrid* grid_;
    QWidget* border_;
    QPointer<QWidget> ghost_;
    bool pressed_ = false;
    bool highlighted_ = false;
    QPoint grabOffset_;
};

// The small drag handle on rows of reorderable lists; the row does the dragging.
class ReorderGrip : public QWidget {
    Q_OBJECT
public:
    explicit ReorderGrip(int size = 16, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered);
    QColor glyphColor() const;
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    bool hovered_ = false;
};
