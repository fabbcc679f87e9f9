#pragma once
// A scope's main agent as the skill sets it up, and the services registering sessions declare:
// the greeting of a scope waits while its main agent is being set up, and what a declaration
// offered or warned of is kept for the scope's next registration.

#include "app/features/local_agents/logic/machine_channel/machine_main_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "platform/async/completer.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

struct MachineMainAgentSetupDeps {
    MachineLifeline lifeline;
    // Loads or creates the scope's identity and activates it; raises when it cannot.
    std::function<Task<void>(QString scope)> ensureActivated;
    // The scope's activated agent, or none.
    std::function<std::shared_ptr<MachineScopeAgent>(const QString& scope)> agentOf;
    // Whether the owner was greeted in the scope already.
    std::function<bool(const QString& scope)> alreadyGreeted;
    // The app's side; empty ones do nothing.
    std::function<Task<void>(QString scope, MachineChannelCreds creds)> onEnsureMainAgent;
    std::function<Task<DeclaredServiceOutcome>(QString scope, DeclaredServiceSpec spec, MachineChannelCreds creds)>
        onDeclareService;
    std::function<bool(QString conversationId)> isMainAgentChat;
};

class MachineMainAgentSetup {
public:
    explicit MachineMainAgentSetup(MachineMainAgentSetupDeps deps);

    Task<void> ensureSkillMainAgent(QString scope);
    Task<void> declareService(QString scope, DeclaredServiceSpec spec);
    // Returns once no main agent of the scope is being set up.
    Task<void> settled(QString scope);
    // What the scope's last declaration warned of, and the service id it kept.
    std::optional<QString> serviceNoteOf(const QString& scope) const;
    std::optional<QString> declaredServiceIdOf(const QString& scope) const;

private:
    MachineMainAgentSetupDeps deps_;
    std::map<QString, std::shared_ptr<Completer<void>>> waits_;
    std::map<QString, QString> serviceNotes_;
    std::map<QString, QString> declaredServiceIds_;
};
