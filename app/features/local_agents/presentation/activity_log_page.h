#pragma once
// The commands local agents run, newest first: agent, state and elapsed time, the command, and
// "Stop" for a running command with a process. Redraws every second while one runs.

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#include "platform/time/clock.h"
#endif

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

class LocalAgentsActivityLogPage : public QWidget {
    Q_OBJECT
public:
    // Ends a process tree; true when it was stopped.
    using Terminate = std::function<Task<bool>(QString processId)>;

    explicit LocalAgentsActivityLogPage(ProviderContainer& scope, std::optional<QString> agentId = std::nullopt,
                                        QWidget* parent = nullptr);
    void setTerminate(Terminate terminate) { terminate_ = std::move(terminate); }
    Task<void> stop(QString runId);
    // Per shown run: name, status, command.
    QList<QStringList> rows() const;
    bool ticking() const { return ticker_.active(); }

private:
    void rebuild();

    ProviderContainer& scope_;
    std::optional<QString> agentId_;
    Terminate terminate_;
    QSet<QString> stopping_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QList<QStringList> rows_;
    TimerHandle ticker_;
    ProviderSubscription sub_;
};

// The activity log over context as a compact modal ("Activity log"): one agent's commands, or
// every agent's; ends when it is closed.
Task<void> showActivityLog(QWidget* context, ProviderContainer& scope, std::optional<QString> agentId = std::nullopt);
