#pragma once
// Motion feedback around a child: the activity pulse (a slow fade while something runs) and
// the press-and-hold squeeze (shrinks to 0.98 over a 500 ms hold; none with reduced motion).
//
//   auto* pulse = new ActivityPulse(true, dot, 0.35);
//   auto* hold = new LongPressHold(row);

#include "app/core/widgets/shared/kit_motion.h"

#include <QWidget>

class QGraphicsOpacityEffect;

class ActivityPulse : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 1600;
    ActivityPulse(bool active, QWidget* child, double minOpacity = 0.35, QWidget* parent = nullptr);
    void setActive(bool active);
    // The child's opacity now.
    double opacity() const;

private:
    void apply();
    void step();

    bool active_;
    double minOpacity_;
    QGraphicsOpacityEffect* effect_;
    KitTween pulse_;
};

class LongPressHold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;
    static constexpr int kReleaseMs = 150;
    static constexpr int kSlop = 18;
    LongPressHold(QWidget* child, bool enabled = true, QWidget* parent = nullptr);
    // The child's scale now: 1 - 0.02 x the hold's progress within its last 60 %.
    double scale() const;
    double holdValue() const { return hold_.value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void down(QPointF at);
    void cancel();

    QWidget* child_;
    bool enabled_;
    std::optional<QPointF> downAt_;
    KitTween hold_;
    TimerHandle pending_;
};
