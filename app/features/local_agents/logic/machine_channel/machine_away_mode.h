#pragma once
// Away mode: whether the owner stepped away from this computer. Changing it tells the live
// sessions, hands a pipe to the session that asked (or releases every pipe on return), and
// while away each scope sends its periodic report of active sessions.

#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MachineInbox;

struct MachineAwayModeDeps {
    MachineLifeline lifeline;
    // Both outlive this.
    SessionPresence* presence = nullptr;
    MachineInbox* inbox = nullptr;
    std::function<std::shared_ptr<MachineScopeAgent>(const QString& scope)> agentOf;
    std::function<QStringList()> scopes; // activation order
    std::function<Task<void>(QString sessionId)> acquirePipeFor;
    std::function<Task<void>()> releaseAllPipes;
    std::function<void()> persist;
    std::function<void()> publish;
};

class MachineAwayMode {
public:
    static constexpr int64_t kActiveWithinMs = 600'000;

    explicit MachineAwayMode(MachineAwayModeDeps deps);

    bool away() const { return away_; }
    // From the channel state file: no sessions told, nothing persisted.
    void restore(bool away) { away_ = away; }
    // The number of live sessions told (0 without a change). The caller runs it on its work chain.
    Task<int> apply(bool away, QString sessionId);
    // The scope's report timer, from its current settings.
    void startReporting(const QString& scope);
    void restartReporting(const QString& scope);

    // A session's figures from its transcript, read off the event loop.
    static Task<std::optional<SessionStats>> readStatsFromDisk(PresentSession session);

private:
    Task<int> tellSessions(QString text, QString excludedId);
    Task<void> report(QString scope);

    MachineAwayModeDeps deps_;
    MachineChannelReportCopy reportCopy_;
    bool away_ = false;
};
