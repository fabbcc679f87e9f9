#pragma once
// The ring that draws the eye to a row or message that was jumped to: it contracts around the
// child while it appears, holds, and fades out over 950 ms. A controller flashes one target; a
// flare above a subtree flashes every target under it when its tick rises.
//
//   auto* ring = new LocateRingTarget(12, controller, bubble);
//   controller->flash();          // or flare->setTick(flare->tick() + 1)

#include "app/core/widgets/shared/kit_motion.h"

#include <QColor>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QWidget>

class LocateRingController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void flash() { emit flashed(); }

signals:
    void flashed();
};

// A marker over a subtree carrying a tick; targets under it read the nearest one.
class LocateFlare : public QWidget {
    Q_OBJECT
public:
    explicit LocateFlare(int tick = 0, QWidget* parent = nullptr);
    int tick() const { return tick_; }
    // Notifies the targets below only when the tick changes.
    void setTick(int tick);
    // The tick of the nearest flare above `context`, 0 when there is none.
    static int tickOf(const QWidget* context);

private:
    int tick_;
};

// The ring's look at progress t (0..1) for a spread: its opacity and how far it lies outside.
struct LocateRingLook {
    double opacity = 0;
    double outset = 0;
};
LocateRingLook locateRingLookAt(double t, double spread);
// The ring at progress t around a box, for views that paint their rows themselves.
void paintLocateRing(QPainter& p, const QRectF& around, double t, double spread, QColor accent);

class LocateRingTarget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRingMs = 950;
    // spread: 12 for message bubbles, 6 for file cards. The child is taken over.
    LocateRingTarget(double spread, LocateRingController* controller, QWidget* child, QWidget* parent = nullptr);
    void setController(LocateRingController* controller);
    bool ringing() const { return ring_.running(); }
    double progress() const { return ring_.value(); }
    // Reads the flare's tick again (called by the flare and when the target is shown).
    void readFlare();
    QWidget* child() const { return child_; }

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void play();

    double spread_;
    QPointer<LocateRingController> controller_;
    QMetaObject::Connection flashConnection_;
    QWidget* child_;
    QWidget* overlay_;
    KitTween ring_;
    int lastTick_ = 0;
};
