/*
 * Builds a popup menu of compose actions whose rows can be clicked or dragged into a new order.
 * The card turns the stored layout and the given specs into row widgets, and rebuilds them
 * whenever the layout or the drag state changes. A click closes the popup and then runs the
 * action; a drag opens the full order, and a drop writes a new layout to the provider the card
 * listens to. After each rebuild the card asks the popup around it to resize and place itself
 * again.
 */
#include "app/features/chat/presentation/composer/composer_action_menu.h"
#include "app/core/widgets/shared/kit_look.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/l10n/app_localizations.h"
#include "platform/time/clock.h"

#include <QApplication>
#include <QAccessible>
#include <QCloseEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Drags are told apart by this type: the card accepts a drag on entry only when its data carries
// it.
const QString kComposerActionMime = QStringLiteral("application/x-halvorn-composer-action");
constexpr int kComposerMenuGripSize = 16;
constexpr double kDraggedRowOpacity = 0.35;

// One menu row: the grip slot, the glyph, the label and the chord.
class ComposerMenuRowWidget : public QWidget {
public:
    ComposerMenuRowWidget(const QString& label, ComposerGlyph glyph, const QString& chord, bool enabled, bool grip,
                          QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("composer-menu-row"));
        setProperty("label", label);
        setEnabled(enabled);
        // The accessible press runs the same callback as a mouse click. It is looked up at press
        // time, because onClick is assigned only after construction.
        makeAccessibleControl(this, {.role = QAccessible::MenuItem, .name = label, .press = [this] {
                                         if (onClick) onClick();
                                     }});
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 12, 6);
        row->setSpacing(8);
        // A row that cannot be dragged keeps an empty slot of the grip's size.
        if (grip) grip_ = new ReorderGrip(kComposerMenuGripSize, this);
        // The empty slot keeps the glyphs and labels of rows with and without a grip in line.
        QWidget* gripSlot = grip_ ? static_cast<QWidget*>(grip_) : new QWidget(this);
        gripSlot->setFixedSize(kComposerMenuGripSize, kComposerMenuGripSize);
        row->addWidget(gripSlot);
        const AppPalette& p = AppPaletteContext::palette(parent);
        auto* icon = new QLabel(this);
        // The colour is baked into the pixmap here, so a palette change shows only once the row is
        // built again.
        icon->setPixmap(composerGlyphPixmap(glyph, 18, enabled ? p.textPrimary() : p.textTertiary(), devicePixelRatioF()));
        row->addWidget(icon);
        auto* text = new QLabel(label, this);
        row->addWidget(text, 1);
        if (!chord.isEmpty()) row->addWidget(new QLabel(chord, this));
    }
    std::function<void()> onClick;
    std::function<void()> onDragStart;

protected:
    void enterEvent(QEnterEvent*) override
    {
        if (grip_) grip_->setHovered(true);
    }
    void leaveEvent(QEvent*) override
    {
        if (grip_) grip_->setHovered(false);
    }
    void mousePressEvent(QMouseEvent* e) override { pressAt_ = e->pos(); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // A row without onDragStart never turns a press into a drag; its release still counts as a
        // click if it ends inside the row.
        if (!pressAt_ || !onDragStart) return;
        if ((e->pos() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
        // Cleared before the callback, which blocks for the whole drag and replaces this row. With
        // no press left, later moves cannot start a second drag and a release cannot count as a
        // click.
        pressAt_.reset();
        onDragStart();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const bool tap = pressAt_ && rect().contains(e->pos());
        pressAt_.reset();
        if (tap && onClick) onClick();
    }

private:
    ReorderGrip* grip_ = nullptr;
    std::optional<QPoint> pressAt_;
};

} // namespace

// In an 800x600 page, a 240x200 card anchored at (700, 500) would end at x 940, so left becomes
// 800 - 16 - 240 = 544, and top is 500 - 8 - 200 = 292. The outer max wins when space runs out: a
// card too large for the page keeps its left and top margins and runs over the other edges.
QPoint composerMenuCardPosition(QSize page, QSize card, QPoint anchor)
{
    const int W = page.width(), H = page.height(), w = card.width(), h = card.height();
    int left = anchor.x();
    if (left + w > W - 16) left = W - 16 - w;
    left = std::max(16, std::min(left, W - w - 16));
    const int top = std::max(24, std::min(anchor.y() - 8 - h, H - h - 16));
    return {left, top};
}

QPoint composerVoiceMenuAnchor(QSize window)
{
    return {80, window.height() - 200};
}

ComposerActionCard::ComposerActionCard(ProviderContainer& scope, std::vector<ComposerActionSpec> specs, QWidget* parent)
    : QWidget(parent), scope_(scope), specs_(std::move(specs))
{
    setObjectName(QStringLiteral("composer-action-card"));
    setAcceptDrops(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(6, 6, 6, 6);
    column_->setSpacing(0);
    // A drop does not touch the rows itself: it changes the provider, and this subscription
    // redraws them.
    layoutSub_ = scope_.listen(composerLayoutProvider, [this](const ComposerLayout&) { rebuild(); });
    rebuild();
}

ComposerActionCard::~ComposerActionCard() = default;

ComposerActionSet ComposerActionCard::available() const
{
    // Attach is in the set even without a spec, because rebuild gives it a row of its own.
    ComposerActionSet set{ComposerActionId::attach};
    for (const ComposerActionSpec& s : specs_) set.insert(s.id);
    return set;
}

QStringList ComposerActionCard::shownRows() const
{
    return shownLabels_;
}

void ComposerActionCard::rebuild()
{
    // Later, not now: a row rebuilds the card from its own mouse handler when a drag starts.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting it does not delete its widget,
        // hence the separate deleteLater above.
        delete item;
    }
    // These three lists run in parallel, one entry per shown widget, and must be filled together:
    // slotAt and paintEvent use an index from one in another.
    shownSlots_.clear();
    shownWidgets_.clear();
    shownLabels_.clear();
    const ComposerLayoutView view = composerLayoutView(scope_.read(composerLayoutProvider), available());
    const std::vector<ComposerMenuRow> rows = composerMenuRows(view);
    // With nothing in the overflow the menu part would be empty, so the full order is shown even
    // without a drag.
    const bool collapsed = !dragged_ && !expanded_ && !view.overflow.empty();
    const int separator = int(view.inlineActions.size());
    const AppPalette& p = AppPaletteContext::palette(this);
    // Slots count in the full row list, also while collapsed. With 3 inline actions the separator
    // is slot 3 and the collapsed card starts at slot 4, so the first shown widget has index 0 but
    // slot 4.
    for (int slot = collapsed ? separator + 1 : 0; slot < int(rows.size()); ++slot) {
        QWidget* w = nullptr;
        QString label;
        if (!rows[size_t(slot)]) {
            auto* line = new QWidget(this);
            line->setObjectName(QStringLiteral("composer-menu-separator"));
            line->setFixedHeight(9);
            line->setStyleSheet(QStringLiteral("border-bottom: 1px solid %1;").arg(p.divider().name()));
            w = line;
        } else if (*rows[size_t(slot)] == ComposerActionId::attach) {
            label = appL10n().chatComposerAttach();
            // Disabled, without a grip or callbacks: this row can be neither clicked nor dragged,
            // and the keyboard skips it.
            w = new ComposerMenuRowWidget(label, ComposerGlyph::plus, QString(), false, false, this);
        } else {
            const ComposerActionId id = *rows[size_t(slot)];
            const auto spec = std::find_if(specs_.begin(), specs_.end(), [id](const ComposerActionSpec& s) { return s.id == id; });
            label = spec->label;
            auto* row = new ComposerMenuRowWidget(label, spec->glyph, spec->snapChord, true, true, this);
            // The anchor is worked out before activate closes the menu, while the row still has
            // its place on screen.
            row->onClick = [this, id, row] { activate(id, row->mapToGlobal(row->rect().bottomLeft())); };
            row->onDragStart = [this, id, row] { startRowDrag(id, row); };
            if (dragged_ == id) {
                // The dragged row stays in its place, faint, while the pointer carries its copy.
                kitSetOpacity(row, kDraggedRowOpacity);
            }
            w = row;
        }
        column_->addWidget(w);
        w->show(); // counts in the card's size at once, also while the card is shown
        shownSlots_.push_back(slot);
        shownWidgets_.push_back(w);
        shownLabels_.push_back(label);
    }
    // Dropping on a row means before it, so the end of the list needs a zone of its own. Its slot
    // is one past the last row: with 6 rows, slots 0 to 5, the tail is slot 6.
    if (dragged_) {
        auto* tail = new QWidget(this);
        tail->setObjectName(QStringLiteral("composer-menu-tail-drop"));
        tail->setFixedHeight(16);
        column_->addWidget(tail);
        tail->show();
        shownSlots_.push_back(int(rows.size()));
        shownWidgets_.push_back(tail);
        shownLabels_.push_back(QStringLiteral("<tail>"));
    }
    // The layout is brought up to date first, so that the card and then the popup are sized from
    // the new rows.
    column_->activate();
    adjustSize();
    if (auto* menu = qobject_cast<ComposerActionMenu*>(parentWidget())) menu->place();
    update();
}

void ComposerActionCard::beginDrag(ComposerActionId id)
{
    // A collapse still pending from the previous drag would otherwise fold the card in the middle
    // of this one.
    collapse_.cancel();
    dragged_ = id;
    expanded_ = true;
    rebuild();
}

void ComposerActionCard::endDrag()
{
    dragged_.reset();
    hoveredSlot_.reset();
    collapse_.cancel();
    QPointer<ComposerActionCard> self(this);
    // expanded_ stays true until the timer fires, so the full order remains open for another drag.
    // The guarded pointer lets the callback do nothing if the card is gone by then.
    collapse_ = Clock::current().schedule(kCollapseMs, [self] {
        if (!self) return;
        self->expanded_ = false;
        self->rebuild();
    });
    rebuild();
}

void ComposerActionCard::dropOn(int slot, ComposerActionId id)
{
    const ComposerLayout layout = scope_.read(composerLayoutProvider);
    // The rows are worked out afresh from the current layout, in the same full numbering as slot.
    // An id that is not among them changes nothing.
    const std::vector<ComposerMenuRow> rows = composerMenuRows(composerLayoutView(layout, available()));
    const auto at = std::find(rows.begin(), rows.end(), ComposerMenuRow(id));
    if (at == rows.end()) return;
    const int from = int(at - rows.begin());
    // Taking the dragged row out moves the rows after it up by one. From 1 to slot 4 gives 3; from
    // 4 to slot 0 stays 0; on the tail slot 6 of 6 rows it gives 5, the last place.
    const int to = from < slot ? slot - 1 : slot;
    // The drag state goes first, so a rebuild set off by the new layout shows no faint row and no
    // tail.
    dragged_.reset();
    hoveredSlot_.reset();
    scope_.read(composerLayoutProvider.notifier)->apply(applyComposerDrag(available(), layout, to, from));
}

void ComposerActionCard::activate(ComposerActionId id, QPoint anchor)
{
    const auto spec = std::find_if(specs_.begin(), specs_.end(), [id](const ComposerActionSpec& s) { return s.id == id; });
    if (spec == specs_.end()) return;
    // Copied out because onClose may lead to the card's deletion, and specs_ would go with it.
    const std::function<void(QPoint)> selected = spec->onSelected;
    // The menu closes before the action runs, so a picker it opens stands alone.
    if (onClose) onClose();
    if (selected) selected(anchor);
}

void ComposerActionCard::startRowDrag(ComposerActionId id, QWidget* row)
{
    // The row as it looks now: the rebuild below replaces it.
    const QPixmap feedback = row->grab();
    beginDrag(id);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData();
    mime->setData(kComposerActionMime, composerActionStorageKey(id).toUtf8());
    drag->setMimeData(mime);
    drag->setPixmap(feedback.scaledToWidth(std::min(200, feedback.width())));
    QPointer<ComposerActionCard> self(this);
    // Blocks until the drag is dropped or cancelled; a drop on this card runs dropEvent inside
    // this call. The card may be destroyed meanwhile, hence the guard before endDrag, which
    // follows a drop and a cancel alike.
    drag->exec(Qt::MoveAction);
    if (self) self->endDrag();
}

// Gives the slot in the full order, not the index among the shown widgets. The separator and the
// card's margins are no target and give -1.
int ComposerActionCard::slotAt(QPoint pos) const
{
    for (int i = 0; i < shownWidgets_.size(); ++i) {
        const QWidget* w = shownWidgets_[i];
        if (w->objectName() == QLatin1String("composer-menu-separator")) continue;
        if (w->geometry().contains(pos)) return shownSlots_[i];
    }
    return -1;
}

void ComposerActionCard::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasFormat(kComposerActionMime)) e->acceptProposedAction();
}

void ComposerActionCard::dragMoveEvent(QDragMoveEvent* e)
{
    // Accepting on entry is not enough: each move is judged by what lies under the pointer, and
    // the repaint moves or removes the insertion line.
    const int slot = slotAt(e->position().toPoint());
    hoveredSlot_ = slot < 0 ? std::nullopt : std::optional<int>(slot);
    if (slot >= 0) e->acceptProposedAction();
    else e->ignore();
    update();
}

void ComposerActionCard::dragLeaveEvent(QDragLeaveEvent*)
{
    hoveredSlot_.reset();
    update();
}

void ComposerActionCard::dropEvent(QDropEvent* e)
{
    // The slot is taken from the drop position itself, not from hoveredSlot_. Without a target or
    // a known action key the layout stays as it is.
    const int slot = slotAt(e->position().toPoint());
    const auto id = composerActionFromStorageKey(QString::fromUtf8(e->mimeData()->data(kComposerActionMime)));
    if (slot < 0 || !id) return;
    e->acceptProposedAction();
    dropOn(slot, *id);
}

void ComposerActionCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = AppPaletteContext::palette(this);
    p.setPen(QPen(palette.border(), 1));
    p.setBrush(palette.surface());
    // The half pixel inset centres the 1 px border on whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (!dragged_ || !hoveredSlot_) return;
    // hoveredSlot_ counts in the full order, so it is turned back into a widget index. The line
    // runs along the zone's top edge because a drop inserts before that row.
    const int i = shownSlots_.indexOf(*hoveredSlot_);
    if (i < 0) return;
    const QRect zone = shownWidgets_[i]->geometry();
    p.setPen(QPen(palette.accent(), 2));
    p.drawLine(zone.left() + 4, zone.top(), zone.right() - 4, zone.top());
}

ComposerActionMenu::ComposerActionMenu(ProviderContainer& scope, std::vector<ComposerActionSpec> specs, QPoint anchorGlobal,
                                       QWidget* window)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchorGlobal), window_(window)
{
    // A popup of its own, so that it stands above native children of the window too; a click
    // outside closes it.
    setObjectName(QStringLiteral("composer-action-menu"));
    setFocusPolicy(Qt::StrongFocus);
    makeAccessibleControl(this, {.role = QAccessible::PopupMenu, .name = accessibleMenuName(), .keys = false});
    // The card's constructor already calls rebuild, which calls place() on this menu before the
    // assignment below is done. The null makes that early call return.
    card_ = nullptr;
    card_ = new ComposerActionCard(scope, std::move(specs), this);
    card_->onClose = [this] { close(); };
    place();
    // Applies the starting opacity at once, before the tween takes its first step.
    showFade();
    fade_.animateTo(1.0, kFadeMs, KitCurve::easeOutCubic);
}

void ComposerActionMenu::showFade() { kitSetOpacity(card_, fade_.value()); }

void ComposerActionMenu::place()
{
    if (!card_ || !window_) return;
    card_->adjustSize();
    const QSize size = card_->sizeHint();
    card_->move(0, 0);
    resize(size);
    // The limits are computed in the window's coordinates, but a popup is moved in global ones, so
    // the anchor is mapped in and the result mapped out again.
    const QPoint local = composerMenuCardPosition(window_->size(), size, window_->mapFromGlobal(anchor_));
    move(window_->mapToGlobal(local));
}

void ComposerActionMenu::closeEvent(QCloseEvent* e)
{
    QAccessibleEvent end(this, QAccessible::PopupMenuEnd);
    QAccessible::updateAccessibility(&end);
    emit closed();
    QWidget::closeEvent(e);
}

void ComposerActionMenu::resizeEvent(QResizeEvent*) {}

void ComposerActionMenu::mousePressEvent(QMouseEvent* e)
{
    // An open popup also receives presses made outside it, with positions beyond its own
    // rectangle.
    if (!rect().contains(e->pos())) close();
}

void ComposerActionMenu::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) close();
    else if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Tab) moveFocus(1);
    else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Backtab) moveFocus(-1);
    else QWidget::keyPressEvent(e);
}

bool ComposerActionMenu::focusNextPrevChild(bool next)
{
    // Qt handles Tab through this function before it reaches keyPressEvent. Returning true keeps
    // the focus within the menu.
    moveFocus(next ? 1 : -1);
    return true;
}

// Up and Down walk the enabled rows from top to bottom and round again.
void ComposerActionMenu::moveFocus(int step)
{
    QList<QWidget*> rows;
    // Rows replaced by a rebuild remain children until their deferred deletion; being hidden, they
    // are left out here.
    for (QWidget* row : findChildren<QWidget*>(QStringLiteral("composer-menu-row")))
        if (row->isVisible() && row->isEnabled()) rows.append(row);
    if (rows.isEmpty()) return;
    std::sort(rows.begin(), rows.end(), [this](QWidget* a, QWidget* b) { return a->mapTo(this, QPoint()).y() < b->mapTo(this, QPoint()).y(); });
    const int n = static_cast<int>(rows.size());
    const int at = static_cast<int>(rows.indexOf(QApplication::focusWidget()));
    // Adding n keeps the remainder from going negative: with 4 rows, Up from row 0 gives (0 - 1 +
    // 4) % 4 = 3. With no row focused, Down starts at the first and Up at the last.
    rows[at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n]->setFocus(Qt::TabFocusReason);
}

ComposerActionMenu* showComposerActionMenu(QWidget* context, std::optional<QPoint> anchorGlobal, ProviderContainer& scope,
                                           std::vector<ComposerActionSpec> specs)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window) return nullptr;
    // Asked for before the card is built, since its constructor already reads the layout.
    scope.read(composerLayoutProvider.notifier)->ensureLoaded();
    const QPoint anchor = anchorGlobal ? *anchorGlobal : window->mapToGlobal(composerVoiceMenuAnchor(window->size()));
    auto* menu = new ComposerActionMenu(scope, std::move(specs), anchor, window);
    // The returned pointer is good only until the menu closes; a caller that keeps it longer needs
    // a guarded one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->show();
    // The menu itself takes the focus, not a row, so the first Down goes to the top row.
    menu->setFocus();
    QAccessibleEvent start(menu, QAccessible::PopupMenuStart);
    QAccessible::updateAccessibility(&start);
    return menu;
}
