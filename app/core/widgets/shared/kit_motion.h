#pragma once
// A value animated between 0 and 1 on the application clock, so animations run on virtual
// time in tests. Each frame calls the tick callback; nothing runs while the value rests.
//
//   KitTween fade([this] { update(); });
//   fade.animateTo(1.0, KitLook::kStateFadeMs, KitCurve::easeOutCubic);

#include "platform/time/clock.h"

#include <functional>

// easeOutBack overshoots slightly before it settles.
enum class KitCurve { linear, easeOutCubic, easeInOut, easeOutBack };

double kitCurveAt(KitCurve curve, double t);

class KitTween {
public:
    explicit KitTween(std::function<void()> onTick = {}, double initial = 0.0)
        : onTick_(std::move(onTick)), from_(initial), to_(initial), value_(initial) {}

    double value() const { return value_; }
    double target() const { return to_; }
    bool running() const { return frames_.active(); }

    // Animates from the current value to target over durationMs (0: at once).
    void animateTo(double target, int durationMs, KitCurve curve = KitCurve::linear);
    // Jumps to value without animation.
    void set(double value);
    // Runs when an animation reaches its target.
    void setOnDone(std::function<void()> onDone) { onDone_ = std::move(onDone); }

private:
    void step();

    std::function<void()> onTick_;
    std::function<void()> onDone_;
    double from_;
    double to_;
    double value_;
    int64_t startMs_ = 0;
    int durationMs_ = 0;
    KitCurve curve_ = KitCurve::linear;
    TimerHandle frames_;
    TimerHandle end_; // lands the last frame exactly on the duration
};
