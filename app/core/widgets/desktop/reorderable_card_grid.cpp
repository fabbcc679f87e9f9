/*
 * Lets the user drag one card of a wrapped board onto another and reports the pair of positions.
 * The layout class places the children in rows, and each card sits in a slot that filters the
 * card's mouse events and turns them into a drag. During a drag the slot moves a snapshot of its
 * card and passes the pointer, in grid coordinates, to the grid, which finds the slot underneath
 * and sets the highlights. On release the slot first restores its card, then the grid calls onSwap
 * if another slot was hit. Nothing is reordered here.
 */
#include "app/core/widgets/desktop/reorderable_card_grid.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The accent outline over a hovered target; it takes no pointer input.
class ReorderTargetBorder : public QWidget {
public:
    explicit ReorderTargetBorder(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the path, so the path moves in by half the width: with a border of
        // 2 it is inset by 1 and the outer edge meets the widget's edge instead of being clipped.
        const double half = ReorderSwapSlot::kBorderWidth / 2.0;
        p.setPen(QPen(KitRoles::accent(AppPaletteContext::palette(this)), ReorderSwapSlot::kBorderWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), ReorderSwapSlot::kBorderRadius,
                          ReorderSwapSlot::kBorderRadius);
    }
};

// Full opacity removes the effect instead of setting it to 1.0, so a card at rest is painted
// directly. The widget owns its effect, and setGraphicsEffect deletes the one it replaces.
void reorderSetOpacity(QWidget* w, double opacity)
{
    if (opacity >= 1.0) {
        w->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(opacity);
    w->setGraphicsEffect(effect);
}

} // namespace

// ---- flow layout

CardFlowLayout::CardFlowLayout(int spacing, int runSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), runSpacing_(runSpacing)
{
    // place() works on the whole rectangle and subtracts no margins, so they have to stay zero.
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the widgets they wrap belong to the parent widget.
CardFlowLayout::~CardFlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CardFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CardFlowLayout::takeAt(int index)
{
    // QLayout's contract is a null for an index out of range. The destructor's loop ends on it.
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

// The largest single item, not the sum, because the row can wrap down to one item. The height
// needed at a given width comes from heightForWidth().
QSize CardFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

void CardFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Walks the items once and returns the height used; with apply false it only measures, which is
// how heightForWidth() calls it. Example: width 500, spacing 16 and cards 200 wide put the first
// two at 0 and 216; the third would span 432 to 632, so it wraps to x 0.
int CardFlowLayout::place(const QRect& rect, bool apply) const
{
    int x = rect.x(), y = rect.y(), rowHeight = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets take no place and leave no gap.
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // An item wider than the rectangle still gets placed, since the first item of a row never
        // wraps. QRect::right() is x + width - 1, hence the + 1.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + runSpacing_;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The run spacing is added only when a row wraps, so none follows the last row. Without items
    // the height is 0.
    return y + rowHeight - rect.y();
}

// ---- grid

ReorderableCardGrid::ReorderableCardGrid(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("reorderableCardGrid"));
    auto* flow = new CardFlowLayout(options_.spacing, options_.runSpacing, this);
    // A slot's index is its card's position in options_.cards, and these indexes are what onSwap
    // receives.
    for (int i = 0; i < options_.cards.size(); ++i) {
        auto* slot = new ReorderSwapSlot(i, options_.cards[i], this);
        slots_.append(slot);
        flow->addWidget(slot);
    }
    // Trailing widgets flow after the cards but get no slot, so slotAt() can't return them as a
    // target.
    for (QWidget* w : options_.trailing) flow->addWidget(w);
}

ReorderSwapSlot* ReorderableCardGrid::slotAt(QPoint gridPoint) const
{
    for (ReorderSwapSlot* slot : slots_)
        if (slot->geometry().contains(gridPoint)) return slot;
    return nullptr;
}

// Sets every slot on each move, so leaving a target clears it. The dragged card's own slot refuses
// its own index and stays plain.
void ReorderableCardGrid::dragMoved(ReorderSwapSlot* from, QPoint gridPoint)
{
    ReorderSwapSlot* over = slotAt(gridPoint);
    for (ReorderSwapSlot* slot : slots_) slot->setHighlighted(slot == over && slot->accepts(from->index()));
}

void ReorderableCardGrid::dragEnded(ReorderSwapSlot* from, QPoint gridPoint)
{
    // Cleared before the target is judged, so a drop on a gap or on the card's own slot leaves no
    // outline behind.
    for (ReorderSwapSlot* slot : slots_) slot->setHighlighted(false);
    ReorderSwapSlot* over = slotAt(gridPoint);
    if (over && over->accepts(from->index()) && options_.onSwap) options_.onSwap(from->index(), over->index());
}

// ---- slot

ReorderSwapSlot::ReorderSwapSlot(int index, QWidget* card, ReorderableCardGrid* grid)
    : QWidget(grid), index_(index), card_(card), grid_(grid)
{
    setObjectName(QStringLiteral("reorderSlot%1").arg(index));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card);
    // The outline isn't in the column layout, where it would take space below the card;
    // resizeEvent() stretches it over the slot.
    border_ = new ReorderTargetBorder(this);
    border_->setObjectName(QStringLiteral("reorderTargetBorder"));
    card->installEventFilter(this);
    card->setCursor(Qt::OpenHandCursor);
}

void ReorderSwapSlot::setHighlighted(bool on)
{
    if (highlighted_ == on) return;
    highlighted_ = on;
    border_->setVisible(on);
    if (on) border_->raise();
}

void ReorderSwapSlot::resizeEvent(QResizeEvent*) { border_->setGeometry(rect()); }

void ReorderSwapSlot::paintEvent(QPaintEvent*) {}

bool ReorderSwapSlot::eventFilter(QObject* watched, QEvent* event)
{
    // Only the card is watched. The press is noted but passed on, while the moves of a drag and
    // its final release are consumed.
    if (watched != card_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            pressed_ = true;
            // The grab point in card coordinates. Grabbed at (30, 10) with the pointer at (250,
            // 90) in the grid, the ghost's corner goes to (220, 80), so it keeps its place under
            // the pointer.
            grabOffset_ = e->position().toPoint();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A recorded press isn't enough; the move must also report the left button as still held.
        if (!pressed_ || !(e->buttons() & Qt::LeftButton)) break;
        // No long press: the first move with the button held starts the drag.
        if (!ghost_) startDrag();
        const QPoint inGrid = card_->mapTo(grid_, e->position().toPoint());
        if (ghost_) ghost_->move(inGrid - grabOffset_);
        grid_->dragMoved(this, inGrid);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        pressed_ = false;
        // Without a ghost there was no move, so this was a plain click and the card gets its
        // release as usual.
        if (ghost_) {
            const QPoint inGrid = card_->mapTo(grid_, e->position().toPoint());
            // The drag is wound up before the grid reports the drop, so by the time onSwap runs
            // the card is at full opacity and dragging() is false.
            finishDrag();
            grid_->dragEnded(this, inGrid);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The snapshot is taken before the card is dimmed, otherwise the ghost would show the faded card.
// It's a child of the grid outside the flow layout, so it can move freely but is clipped at the
// grid's edge.
void ReorderSwapSlot::startDrag()
{
    auto* ghost = new QLabel(grid_);
    ghost->setObjectName(QStringLiteral("reorderGhost"));
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    ghost->setAttribute(Qt::WA_TranslucentBackground);
    ghost->setPixmap(card_->grab());
    ghost->resize(card_->size());
    reorderSetOpacity(ghost, kGhostOpacity);
    ghost->move(card_->mapTo(grid_, QPoint()));
    ghost->show();
    ghost->raise();
    ghost_ = ghost;
    reorderSetOpacity(card_, kDraggedOpacity);
}

void ReorderSwapSlot::finishDrag()
{
    if (ghost_) ghost_->deleteLater();
    // deleteLater() acts only once control is back in the event loop, so the pointer is cleared
    // here to make dragging() false at once.
    ghost_ = nullptr;
    reorderSetOpacity(card_, 1.0);
}

// ---- grip

ReorderGrip::ReorderGrip(int size, QWidget* parent) : QWidget(parent), size_(size)
{
    setObjectName(QStringLiteral("reorderGrip"));
    setFixedSize(size, size);
    setCursor(Qt::OpenHandCursor);
}

void ReorderGrip::setHovered(bool hovered)
{
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

QColor ReorderGrip::glyphColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    return hovered_ ? KitRoles::textTertiary(p) : KitRoles::border(p);
}

void ReorderGrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(glyphColor());
    // Two columns of three dots.
    const double dot = size_ / 8.0;
    // For size 16 the dots have radius 2, with columns at x 5.76 and 10.24 and rows at y 4, 8 and
    // 12.
    for (int col = 0; col < 2; ++col)
        for (int row = 0; row < 3; ++row)
            p.drawEllipse(QPointF(size_ * (0.36 + 0.28 * col), size_ * (0.25 + 0.25 * row)), dot, dot);
}
