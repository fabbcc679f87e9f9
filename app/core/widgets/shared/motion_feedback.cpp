/*
 * Wraps a child widget in one of two motion effects, each a tween that drives a graphics effect
 * set on the child. The pulse turns its tween value into opacity and runs back and forth while
 * active. The hold starts its tween on a mouse press seen through an event filter, and its effect
 * asks for the current scale at each repaint.
 */
#include "app/core/widgets/shared/motion_feedback.h"

#include "platform/motion/reduced_motion.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Draws its source scaled about the centre.
class HoldScaleEffect : public QGraphicsEffect {
public:
    explicit HoldScaleEffect(std::function<double()> scale) : scale_(std::move(scale)) {}

protected:
    void draw(QPainter* painter) override
    {
        const double s = scale_();
        // At full size the source is drawn directly, without the detour through a pixmap.
        if (s >= 1.0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // The device-independent size keeps the centre right on high-density screens. At scale
        // 0.98 a child 200 wide loses 2 on each side.
        const QRectF box(offset, pixmap.deviceIndependentSize());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(box.center());
        painter->scale(s, s);
        painter->translate(-box.center());
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    std::function<double()> scale_;
};

void holdSingleChild(QWidget* host, QWidget* child)
{
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(child);
}
} // namespace

ActivityPulse::ActivityPulse(bool active, QWidget* child, double minOpacity, QWidget* parent)
    : QWidget(parent), active_(active), minOpacity_(minOpacity), pulse_([this] { step(); }, 1.0)
{
    holdSingleChild(this, child);
    effect_ = new QGraphicsOpacityEffect(child);
    child->setGraphicsEffect(effect_);
    // Forward and back without end while active.
    pulse_.setOnDone([this] {
        if (active_) pulse_.animateTo(pulse_.value() >= 1 ? 0 : 1, kPulseMs);
    });
    // Comes after effect_ is set, because step() writes through it.
    apply();
}

void ActivityPulse::setActive(bool active)
{
    // Repeating the same state must not restart a running fade.
    if (active == active_) return;
    active_ = active;
    apply();
}

void ActivityPulse::apply()
{
    if (active_) {
        pulse_.set(0);
        pulse_.animateTo(1, kPulseMs);
    } else {
        pulse_.set(1); // stops and shows the child fully opaque
    }
    step();
}

double ActivityPulse::opacity() const
{
    // With a minimum of 0.35, a curve value of 0 gives 0.35, 0.5 gives 0.675 and 1 gives 1.
    return minOpacity_ + (1 - minOpacity_) * kitCurveAt(KitCurve::easeInOut, pulse_.value());
}

void ActivityPulse::step() { effect_->setOpacity(opacity()); }

LongPressHold::LongPressHold(QWidget* child, bool enabled, QWidget* parent)
    : QWidget(parent), child_(child), enabled_(enabled), hold_([this] { child_->update(); })
{
    holdSingleChild(this, child);
    child->setGraphicsEffect(new HoldScaleEffect([this] { return scale(); }));
    child->installEventFilter(this);
    // A press on a nested widget goes to that widget, so each descendant is watched too. Only
    // those present now are covered: the child must be complete before it is wrapped.
    for (QWidget* w : child->findChildren<QWidget*>()) w->installEventFilter(this);
}

double LongPressHold::scale() const
{
    // A hold value up to 0.4 leaves the child at full size; 0.7 gives 0.99 and 1 gives 0.98.
    const double p = std::clamp((hold_.value() - 0.4) / 0.6, 0.0, 1.0);
    return 1 - 0.02 * p;
}

void LongPressHold::down(QPointF at)
{
    // Returning before downAt_ is set makes the later move and release events do nothing.
    if (!enabled_ || reducedMotion()) return;
    downAt_ = at;
    hold_.set(0);
    hold_.animateTo(1, kHoldMs);
    pending_ = Clock::current().schedule(kHoldMs, [this] {
        // The hold completed: snap to the end and spring back.
        if (!isVisible()) return;
        hold_.set(1);
        hold_.animateTo(0, kReleaseMs);
    });
}

void LongPressHold::cancel()
{
    // Clearing the start point makes further moves and the release count for nothing; cancelling
    // the timer keeps the finished-hold step from running.
    downAt_.reset();
    pending_.cancel();
    if (isVisible() && hold_.value() > 0) hold_.animateTo(0, kReleaseMs);
}

bool LongPressHold::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Global positions are used because the events come from different widgets, each with its
        // own local coordinates.
        down(static_cast<QMouseEvent*>(event)->globalPosition());
        break;
    case QEvent::MouseMove:
        // Moving 15 across and 10 down is about 18.03, just past the slop of 18, and ends the
        // hold.
        if (downAt_ && QLineF(*downAt_, static_cast<QMouseEvent*>(event)->globalPosition()).length() > kSlop) cancel();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchCancel:
    case QEvent::Leave:
        if (downAt_) cancel();
        break;
    default:
        break;
    }
    // The event is only observed: the child still receives its clicks.
    return false;
}
