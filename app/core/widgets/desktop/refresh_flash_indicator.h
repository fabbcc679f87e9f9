#pragma once
// A thin accent line above a list that flashes when a refresh happened: each change of the
// refresh counter shows it, and it goes 450 ms after the last change (cross-fading in 150 ms).

#include "app/core/widgets/shared/kit_motion.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <optional>

class RefreshFlashIndicator : public QWidget {
    Q_OBJECT
public:
    explicit RefreshFlashIndicator(QWidget* child, QWidget* parent = nullptr);
    // Follows refreshFlashProvider of the scope.
    RefreshFlashIndicator(ProviderContainer& scope, QWidget* child, QWidget* parent = nullptr);

    bool flashing() const { return flashing_; }
    // The line's opacity now (0..1).
    double lineOpacity() const { return fade_.value(); }
    // A new value of the counter; only a change from one value to another flashes.
    void counterChanged(int value);

private:
    class Line;
    Line* line_;
    std::optional<int> last_;
    bool flashing_ = false;
    KitTween fade_;
    TimerHandle hold_;
    ProviderSubscription subscription_;
};
