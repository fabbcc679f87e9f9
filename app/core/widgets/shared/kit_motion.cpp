/*
 * Moves a value along an easing curve, driven by a periodic frame timer and a one-shot end timer
 * that share one step. Progress comes from elapsed clock time, not from counted frames, so late
 * frames do not stretch the animation.
 */
#include "app/core/widgets/shared/kit_motion.h"

#include "app/core/widgets/shared/kit_look.h"

#include <algorithm>

double kitCurveAt(KitCurve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
    case KitCurve::linear: return t;
    case KitCurve::easeOutCubic: {
        const double u = 1.0 - t;
        return 1.0 - u * u * u;
    }
    // Two mirrored cubic halves: 0.25 gives 0.0625 and 0.75 gives 0.9375.
    case KitCurve::easeInOut: return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) * (-2 * t + 2) * (-2 * t + 2) / 2;
    case KitCurve::easeOutBack: {
        constexpr double c1 = 1.70158;
        const double u = t - 1.0;
        return 1.0 + (c1 + 1.0) * u * u * u + c1 * u * u;
    }
    }
    return t;
}

void KitTween::animateTo(double target, int durationMs, KitCurve curve)
{
    // Repeating the current target neither restarts a running animation nor calls the done
    // callback again.
    if (target == to_ && (running() || value_ == target)) return;
    from_ = value_;
    to_ = target;
    curve_ = curve;
    durationMs_ = durationMs;
    // Finishing here also keeps step() from dividing by a zero duration.
    if (durationMs <= 0) {
        set(target);
        if (onDone_) onDone_();
        return;
    }
    startMs_ = Clock::current().nowMs();
    frames_ = Clock::current().periodic(KitLook::kFrameMs, [this] { step(); });
    end_ = Clock::current().schedule(durationMs, [this] { step(); });
}

void KitTween::set(double value)
{
    frames_.cancel();
    end_.cancel();
    from_ = to_ = value_ = value;
    if (onTick_) onTick_();
}

void KitTween::step()
{
    const double t = static_cast<double>(Clock::current().nowMs() - startMs_) / durationMs_;
    value_ = from_ + (to_ - from_) * kitCurveAt(curve_, t);
    const bool finished = t >= 1.0;
    if (finished) {
        value_ = to_;
        // Both timers stop before the callbacks, so the done callback can start another animation.
        frames_.cancel();
        end_.cancel();
    }
    if (onTick_) onTick_();
    if (finished && onDone_) onDone_();
}
