/*
 * Plays a brief ring around a child widget to point it out. A flash from a controller or a new
 * tick on an enclosing flare starts a tween, and its progress gives the ring's opacity and
 * distance. The ring is painted by an overlay above the child, inside margins the target reserves
 * for it.
 */
#include "app/core/widgets/shared/locate_ring.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr double kRingRiseShare = 0.18;
constexpr double kRingFadeFrom = 0.55;
constexpr double kRingRadius = 16;
constexpr double kRingStroke = 1.5;

// Paints the ring over the child, outside its bounds by the look's outset.
class LocateRingOverlay : public QWidget {
public:
    LocateRingOverlay(LocateRingTarget* target, double spread) : QWidget(target), target_(target), spread_(spread)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!target_->ringing()) return;
        QPainter p(this);
        // The child's geometry is in the target's coordinates; subtracting the overlay's position
        // moves it into the overlay's own.
        paintLocateRing(p, QRectF(target_->child()->geometry()).translated(-pos()), target_->progress(), spread_,
                        KitRoles::accent(AppPaletteContext::palette(this)));
    }

private:
    LocateRingTarget* target_;
    double spread_;
};
} // namespace

LocateFlare::LocateFlare(int tick, QWidget* parent) : QWidget(parent), tick_(tick) {}

void LocateFlare::setTick(int tick)
{
    if (tick == tick_) return;
    tick_ = tick;
    // Hidden targets are passed over and read the tick when they are shown. Targets under a nested
    // flare are found too, but read that nearer flare's tick.
    for (LocateRingTarget* target : findChildren<LocateRingTarget*>())
        if (target->isVisible()) target->readFlare();
}

int LocateFlare::tickOf(const QWidget* context)
{
    for (const QWidget* w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* flare = qobject_cast<const LocateFlare*>(w)) return flare->tick();
    return 0;
}

LocateRingLook locateRingLookAt(double t, double spread)
{
    // With spread 6 the ring starts invisible at outset 6 and closes in to 2 at full opacity by
    // 0.18. It holds until 0.55, then fades: at 0.775 the opacity is 0.5, at 1 it is 0.
    const double rise = kitCurveAt(KitCurve::easeOutCubic, std::clamp(t / kRingRiseShare, 0.0, 1.0));
    const double fade = t > kRingFadeFrom ? std::clamp((t - kRingFadeFrom) / (1 - kRingFadeFrom), 0.0, 1.0) : 0.0;
    return {.opacity = (1 - kitCurveAt(KitCurve::easeInOut, fade)) * rise,
            .outset = spread / 3 + (2 * spread / 3) * (1 - rise)};
}

void paintLocateRing(QPainter& p, const QRectF& around, double t, double spread, QColor accent)
{
    const LocateRingLook look = locateRingLookAt(t, spread);
    if (look.opacity <= 0) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    accent.setAlphaF(accent.alphaF() * look.opacity);
    p.setPen(QPen(accent, kRingStroke));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(around.adjusted(-look.outset, -look.outset, look.outset, look.outset), kRingRadius, kRingRadius);
    p.restore();
}

LocateRingTarget::LocateRingTarget(double spread, LocateRingController* controller, QWidget* child, QWidget* parent)
    : QWidget(parent), spread_(spread), child_(child), ring_([this] { overlay_->update(); })
{
    auto* column = new QVBoxLayout(this);
    // Room for the ring outside the child's bounds.
    const int margin = int(std::ceil(spread + kRingStroke));
    column->setContentsMargins(margin, margin, margin, margin);
    column->addWidget(child_);
    overlay_ = new LocateRingOverlay(this, spread);
    ring_.setOnDone([this] { overlay_->update(); });
    setController(controller);
}

void LocateRingTarget::setController(LocateRingController* controller)
{
    if (controller == controller_) return;
    // Drops the former controller's connection, so its flashes no longer start this ring; a null
    // controller just detaches.
    disconnect(flashConnection_);
    controller_ = controller;
    if (controller_) flashConnection_ = connect(controller_, &LocateRingController::flashed, this, [this] { play(); });
}

void LocateRingTarget::play()
{
    // Needed for a replay: the target stays 1 after a run, and animateTo(1) returns at once if it
    // is running towards 1 or resting there.
    ring_.set(0);
    overlay_->raise();
    ring_.animateTo(1, kRingMs);
}

void LocateRingTarget::readFlare()
{
    const int tick = LocateFlare::tickOf(this);
    // Remembering the tick keeps a target from ringing again each time it is hidden and shown.
    // Tick 0, also the answer without a flare, is stored but does not play.
    if (tick == lastTick_) return;
    lastTick_ = tick;
    if (tick > 0) play();
}

void LocateRingTarget::showEvent(QShowEvent*) { readFlare(); }

// The overlay covers the margins too, since a ring outside the child would be clipped by an
// overlay of the child's size.
void LocateRingTarget::resizeEvent(QResizeEvent*) { overlay_->setGeometry(rect()); }
