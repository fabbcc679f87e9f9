/*
 * Shows a card over a window as a child widget that paints the barrier and takes the mouse input
 * around the card. The window's list of children doubles as the stack of routes, so the top route
 * is found by scanning it rather than kept in a separate list. Esc and barrier clicks go through
 * the dismiss request and its guard, while close() skips the guard, returns the focus and
 * completes the result. A closed flag, set before any of that, takes the route out of the stack at
 * once, although the widget is deleted later.
 */
#include "platform/widgets/modal_route.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {

// To assistive technology a route is the modal dialog its card makes, named by the card; a
// menu's route is only the layer that dismisses it, and the card says what it is.
class ModalRouteAccessible final : public QAccessibleWidget {
public:
    explicit ModalRouteAccessible(ModalRoute* route) : QAccessibleWidget(route, QAccessible::Dialog) {}

    QAccessible::Role role() const override
    {
        QAccessibleInterface* card = content();
        return card && card->role() == QAccessible::PopupMenu ? QAccessible::Pane : QAccessible::Dialog;
    }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is taken from the card; descriptions, values and other texts stay the
        // route's own.
        QAccessibleInterface* card = t == QAccessible::Name ? content() : nullptr;
        return card ? card->text(QAccessible::Name) : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.modal = true;
        return s;
    }

private:
    QAccessibleInterface* content() const
    {
        QWidget* card = static_cast<ModalRoute*>(widget())->content();
        return card ? QAccessible::queryAccessibleInterface(card) : nullptr;
    }
};

QAccessibleInterface* routeAccessible(const QString&, QObject* object)
{
    // Null for any other class lets Qt go on to the other installed factories.
    auto* route = qobject_cast<ModalRoute*>(object);
    return route ? new ModalRouteAccessible(route) : nullptr;
}

} // namespace

ModalRoute* ModalRoute::open(QWidget* context, QWidget* content, Options options)
{
    // A static initialiser runs once, so opening many routes installs the factory a single time.
    static const bool readable = [] {
        QAccessible::installFactory(routeAccessible);
        return true;
    }();
    (void)readable;
    QWidget* window = context ? context->window() : nullptr;
    Q_ASSERT(window);
    return new ModalRoute(window, content, options);
}

ModalRoute::ModalRoute(QWidget* window, QWidget* content, Options options)
    : QWidget(window), content_(content), options_(options)
{
    setObjectName("modalRoute");
    setFocusPolicy(Qt::StrongFocus);
    // Without this, mouse events the route leaves unaccepted would travel on to the window
    // underneath.
    setAttribute(Qt::WA_NoMousePropagation);
    content->setParent(this);
    window->installEventFilter(this);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
    // Must be read before the focus calls below, which would make the route or its card the focus
    // widget.
    opener_ = QApplication::focusWidget();
    // The size has to be set first, since the card is bounded by and centred in it.
    setGeometry(window->rect());
    layoutContent();
    raise();
    show();
    content->show();
    if (options_.grabFocus) focusFirst();
    else setFocus(Qt::OtherFocusReason);
}

ModalRoute::~ModalRoute()
{
    emit tearingDown();
    // The focus moves while the base class tears the children down; this part is gone by then.
    disconnect(focusWatch_);
    closed_ = true;
    // Waiters resume here: they must not touch the route any more.
    done_.complete(QVariant());
}

QList<ModalRoute*> ModalRoute::routesOf(const QWidget* window)
{
    QList<ModalRoute*> routes;
    if (!window) return routes;
    for (QObject* child : window->children()) {
        auto* route = qobject_cast<ModalRoute*>(child);
        if (route && !route->closed_) routes.append(route);
    }
    return routes;
}

ModalRoute* ModalRoute::topOf(const QWidget* window)
{
    const QList<ModalRoute*> routes = routesOf(window);
    // raise() moves a widget to the end of its parent's children, so the last open route is the
    // topmost.
    return routes.isEmpty() ? nullptr : routes.last();
}

bool ModalRoute::isTop() const
{
    return !closed_ && topOf(parentWidget()) == this;
}

void ModalRoute::close(QVariant value)
{
    if (closed_) return;
    // Set before the lookup below, so that topOf() skips this route, and before the focus moves,
    // so that keepFocusInside() does not pull it back.
    closed_ = true;
    // The focus goes back before the route hides, so it never passes through whatever Qt would
    // pick next: to where the keyboard was when the route opened, else into the route below.
    ModalRoute* below = topOf(parentWidget());
    // The opener gets the focus only if it can take it in this window and, when another route lies
    // below, sits inside that route; otherwise the keyboard would land under a barrier.
    if (opener_ && opener_->isVisible() && opener_->isEnabled() && opener_->window() == window() && (!below || below->isAncestorOf(opener_)))
        opener_->setFocus(Qt::PopupFocusReason);
    else if (below)
        below->focusFirst();
    hide();
    emit closed();
    deleteLater();
    // Deletion is only queued at this point, so the route still exists while the result is
    // delivered.
    done_.complete(std::move(value));
}

void ModalRoute::requestDismiss()
{
    if (closed_) return;
    // Only dismiss requests ask the guard; a direct close() goes ahead whatever it would answer.
    if (popGuard_ && !popGuard_()) return;
    close();
}

void ModalRoute::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), options_.barrier);
}

void ModalRoute::mousePressEvent(QMouseEvent* event)
{
    pressedOnBarrier_ = !(content_ && content_->geometry().contains(event->position().toPoint()));
    event->accept();
}

void ModalRoute::mouseReleaseEvent(QMouseEvent* event)
{
    const bool onBarrier = !(content_ && content_->geometry().contains(event->position().toPoint()));
    event->accept();
    // Press and release must both fall on the barrier, so dragging out of the card, as when
    // selecting text, does not dismiss the route.
    if (pressedOnBarrier_ && onBarrier && event->button() == Qt::LeftButton && options_.barrierDismissible) {
        requestDismiss();
    }
    pressedOnBarrier_ = false;
}

void ModalRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (escape_) escape_();
        else requestDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ModalRoute::focusNextPrevChild(bool next)
{
    // Tab cycles through the route's own focusable widgets only.
    QList<QWidget*> chain;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
    }
    // Returning true without moving the focus keeps Tab from leaving the route when nothing in it
    // can take the focus.
    if (chain.isEmpty()) return true;
    // findChildren lists in creation order; the focus chain order of Qt is what Tab expects.
    QList<QWidget*> ordered;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // route and keeps only widgets collected above.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (chain.contains(w)) ordered.append(w);
    }
    if (ordered.isEmpty()) ordered = chain;
    const int at = ordered.indexOf(QApplication::focusWidget());
    const int n = static_cast<int>(ordered.size());
    // Adding n - 1 steps back without going negative: with n = 3, going back from 0 gives (0 + 2)
    // % 3 = 2. When the focus is on none of them, Tab starts at the first and Backtab at the last.
    const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    ordered[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ModalRoute::eventFilter(QObject* watched, QEvent* event)
{
    // The route is placed by hand rather than by a layout, so it follows the window's size through
    // this filter.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        layoutContent();
    }
    return QWidget::eventFilter(watched, event);
}

void ModalRoute::layoutContent()
{
    if (!content_) return;
    const QSize hint = content_->sizeHint().boundedTo(size());
    QSize sized = hint;
    if (content_->hasHeightForWidth()) sized.setHeight(qMin(height(), content_->heightForWidth(hint.width())));
    // Minimums are applied before the maximum and the route's size, so the later limits win. In a
    // 400x600 window, a card with hint 500x200 is first cut to 400 wide; if its height for that
    // width is 260 and no other limit applies, it ends as 400x260 at (0, 170).
    sized = sized.expandedTo(content_->minimumSizeHint()).expandedTo(content_->minimumSize());
    sized = sized.boundedTo(content_->maximumSize()).boundedTo(size());
    content_->setGeometry(QRect(QPoint((width() - sized.width()) / 2, (height() - sized.height()) / 2), sized));
}

void ModalRoute::focusFirst()
{
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // With no focusable child the route takes the focus itself, so Esc still reaches
    // keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

void ModalRoute::keepFocusInside(QWidget* now)
{
    if (!now || closed_ || !isTop() || now == this || isAncestorOf(now)) return;
    // Focus in another top-level window is left alone; the route guards its own window only.
    if (now->window() != parentWidget()->window()) return;
    // Focus wandered below the barrier (a click is caught, but code or Tab may move it).
    QTimer::singleShot(0, this, [this] {
        // Checked again because the route may have closed, or another opened above it, since the
        // call was queued.
        if (!closed_ && isTop()) focusFirst();
    });
}

void ModalRoute::relayout()
{
    layoutContent();
}
