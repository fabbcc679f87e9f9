#pragma once
// The host turns of a local agent: one run of its host with the prompt, the tools, approvals
// and typing around it, the reply or failure text back into the chat, the loop brake between
// agents and the owner's stop of a running turn.

#include "app/features/local_agents/logic/connection/agent_commands.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AgentOutbound;
class AskRegistry;
class TurnTools;

class HostTurns {
public:
    static constexpr int64_t kStopWaitMs = 5'000;
    static constexpr int kLoopBrakeLimit = 3;

    struct Ports {
        const LocalAgentConnectionDeps& deps;
        AgentOutbound& outbound;
        AskRegistry& asks;
        TurnTools& tools;
        std::function<const LocalAgentBinding&()> binding;
        std::function<QString()> agentFolder;
        std::function<int64_t()> turnTimeoutSeconds;
        // The system prompt's addition: the community behaviour and the persona.
        std::function<QString()> systemPrompt;
        // How many jobs wait in the chat's chain.
        std::function<int(const QString& chatId)> queued;
        // Held by the host's approval requests: while it locks, this object and the ports are there.
        std::function<std::weak_ptr<void>()> liveness;
    };

    explicit HostTurns(Ports ports);

    Task<void> run(QString prompt, QString chatId, QString peerId, std::optional<QString> wokenBy, bool withMedia,
                   QStringList readablePaths = {}, QString history = {}, bool inGroup = false,
                   std::optional<QString> triggerMessageId = std::nullopt);
    Task<AgentStopOutcome> cancel(QString chatId);
    // On dispose: a turn still running ends without a failure text.
    void markAllCancelled();
    std::optional<QDateTime> lastTurnEndedAt() const { return lastTurnEndedAt_; }

private:
    struct InFlightTurn {
        std::function<void()> cancel;
        Completer<> published;
        // Stop requests waiting for the cancel handle; woken when it comes or the turn ends.
        std::vector<Completer<>> stopWaiters;
        bool cancelled = false;
    };

    const LocalAgentBinding& binding() const { return ports_.binding(); }

    Ports ports_;
    std::optional<QDateTime> lastTurnEndedAt_;
    QHash<QString, std::shared_ptr<InFlightTurn>> inFlight_;
    int consecutiveAgentWakes_ = 0;
    // Per chat the last declared-service failure detail that got a repair text.
    QHash<QString, QString> repairNotes_;
};
