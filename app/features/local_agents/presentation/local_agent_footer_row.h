#pragma once
// The footer of an agent card: the agent's folder with whether it is online, waits for its
// declared service, last spoke and runs next; or, while a command runs, that command and how
// long it has run. It redraws every second while a command runs and every 30 s otherwise.

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QWidget>

#include <optional>

class ActivityPulse;
class QLabel;

class LocalAgentFooterRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int64_t kIdleTickMs = 30'000;
    static constexpr int64_t kRunningTickMs = 1'000;

    LocalAgentFooterRow(ProviderContainer& scope, LocalAgentBinding binding, QWidget* parent = nullptr);

    // "Online · spoke 5 min ago", …
    QString statusText() const;
    // The running command and "for 3s", empty while none runs.
    QString commandText() const;
    QString elapsedText() const;
    int64_t tickPeriodMs() const { return period_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<AgentCommandRun> runningCommand() const;
    void redraw();
    void syncTicker(bool running);

    ProviderContainer& scope_;
    LocalAgentBinding binding_;
    QLabel* folder_;
    QWidget* readyDot_;
    QLabel* status_;
    QWidget* runningDot_;
    ActivityPulse* pulse_;
    QLabel* command_;
    QLabel* elapsed_;
    TimerHandle ticker_;
    int64_t period_ = 0;
    ProviderSubscription activity_;
    ProviderSubscription port_;
};
