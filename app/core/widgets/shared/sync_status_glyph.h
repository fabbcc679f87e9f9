#pragma once
// The side rail's sign of a running chat-data task: sync arrows that turn once per cycle
// (2.4 s at rest, 1.4 s while history messages keep arriving; 82 % of a cycle turning, 18 %
// still), a check mark when done and a problem mark on error, swapped with a 150 ms fade.
// `DesktopSyncStatusIcon` shows it for the first listed activity and takes no room when none is.
//
//   auto* icon = new DesktopSyncStatusIcon(scope, [&] { openMonitor(); });

#include "app/core/widgets/shared/kit_motion.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "app/core/providers/sync_activity.h"
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>

// round(2400 + (1400 − 2400) × tempo), the tempo clamped to 0..1.
int syncGlyphCycleMs(double tempo);
// The turn (0..1) at a point t (0..1) of a cycle: eased over the first 82 %, then still.
double syncGlyphTurnAt(double t);

class SyncStatusGlyph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;

    SyncStatusGlyph(SyncActivityStatus status, int size, QWidget* parent = nullptr);
    void setStatus(SyncActivityStatus status);
    void setTempo(double tempo) { tempo_ = tempo; }
    SyncActivityStatus status() const { return status_; }
    double tempo() const { return tempo_; }
    bool spinning() const { return cycle_.running(); }
    // The current cycle's length, and the angle now in degrees.
    int cycleMs() const { return cycleMs_; }
    double angle() const;
    // 1 once a status change has faded in.
    double fade() const { return fade_.value(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static bool turns(SyncActivityStatus s) { return s == SyncActivityStatus::waiting || s == SyncActivityStatus::running; }
    void startCycle();
    void paintIcon(QPainter& p, SyncActivityStatus status, double opacity, double degrees);

    SyncActivityStatus status_;
    SyncActivityStatus previous_;
    double tempo_ = 0;
    int cycleMs_ = 0;
    KitTween cycle_;
    KitTween fade_;
};

// The 40 × 40 rail square with the glyph (22) of the first listed activity; its tempo goes to 1
// whenever the history transfer's count changes and back to 0 1.6 s after the last change.
class DesktopSyncStatusIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr int kGlyphSize = 22;
    static constexpr int kTempoHoldMs = 1'600;

    DesktopSyncStatusIcon(ProviderContainer& scope, std::function<void()> onTap, QWidget* parent = nullptr);
    SyncStatusGlyph* glyph() const { return glyph_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply(const QList<SyncActivity>& activities);

    std::function<void()> onTap_;
    SyncStatusGlyph* glyph_;
    int lastCount_ = 0; // the count last seen; the requester starts at 0
    TimerHandle rest_;
    ProviderSubscription sub_;
};
