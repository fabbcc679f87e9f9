/*
 * Recognises taps over a whole widget subtree without taking events away from the widgets in it.
 * The region filters its child and the widgets below, including ones added later, and sends those
 * events and its own through handle(), which tracks one press at most.
 */
#include "app/core/widgets/shared/tap_tolerant_region.h"

#include "app/core/widgets/shared/kit_look.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

#include <cmath>

TapTolerantRegion::TapTolerantRegion(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap))
{
    setObjectName("tapTolerantRegion");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
        watch(child);
    }
    if (onTap_) setAccessibleName(QStringLiteral("button"));
}

// Goes down the tree because a filter sees only the events of the object it is installed on.
void TapTolerantRegion::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* c : object->children()) {
        if (c->isWidgetType()) watch(c);
    }
}

bool TapTolerantRegion::event(QEvent* event)
{
    handle(event);
    return QWidget::event(event);
}

bool TapTolerantRegion::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        // The child may still be under construction, so nothing but its widget flag is asked for.
        if (child->isWidgetType()) watch(child);
    }
    handle(event);
    return QWidget::eventFilter(watched, event);
}

void TapTolerantRegion::handle(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Each press is seen once per widget it passes; the first one decides.
        if (tracked_ && tracked_->atMs == Clock::current().nowMs() && e->buttons() == Qt::LeftButton &&
            tracked_->globalPos == e->globalPosition()) {
            return;
        }
        // A second press while one is tracked, or a press with another button held, ends the
        // tracking.
        if (!tracked_ && e->buttons() == Qt::LeftButton) tracked_ = Press{e->globalPosition(), Clock::current().nowMs()};
        else tracked_.reset();
        return;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!tracked_ || e->button() != Qt::LeftButton) return;
        const QPointF d = e->globalPosition() - tracked_->globalPos;
        const int64_t elapsed = Clock::current().nowMs() - tracked_->atMs;
        // Reset before the tap is reported, since the same release can come by again through a
        // parent widget.
        tracked_.reset();
        // A move of (3, 4) counts as 5 pixels. The distance limit itself still taps, the time
        // limit does not.
        if (onTap_ && std::hypot(d.x(), d.y()) <= KitLook::kTapSlop && elapsed < KitLook::kTapMaxMs) onTap_();
        return;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        if (static_cast<QTouchEvent*>(event)->points().size() > 1) tracked_.reset();
        return;
    case QEvent::TouchCancel: tracked_.reset(); return;
    default: return;
    }
}
