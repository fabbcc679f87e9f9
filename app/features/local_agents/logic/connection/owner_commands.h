#pragma once
// The owner's slash commands in the direct chat (/help, /new, /model, /effort, /timeout,
// /stop) and the choice cards they put up; a changed knob goes through the persist port.

#include "app/features/local_agents/logic/connection/agent_commands.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"
#include "platform/async/task.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class AgentOutbound;
class AskRegistry;
class TranscriptStore;

class OwnerCommands {
public:
    struct Ports {
        const LocalAgentConnectionDeps& deps;
        AgentOutbound& outbound;
        AskRegistry& asks;
        std::function<const LocalAgentBinding&()> binding;
        std::function<TranscriptStore&()> transcripts;
        // Adopts and saves a changed binding.
        std::function<Task<void>(LocalAgentBinding)> persist;
        std::function<int64_t()> turnTimeoutSeconds;
        std::function<Task<AgentStopOutcome>(QString chatId)> stop;
    };

    explicit OwnerCommands(Ports ports);

    Task<void> run(AgentCommand command, QString chatId);
    // A probe turn with the model; on success the model is adopted. The failure detail else.
    Task<std::optional<QString>> trySetModel(std::optional<QString> model);

private:
    Task<void> runModelCommand(std::optional<QString> argument, QString chatId);
    Task<void> runCard(QString chatId, QString command, QString question, QString origin, QStringList labels,
                       std::function<Task<void>(int)> apply, QString unchanged);

    const LocalAgentBinding& binding() const { return ports_.binding(); }

    Ports ports_;
};
