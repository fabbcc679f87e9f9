#pragma once
// The send verb of the machine channel: a session speaks as its scope's identity, to the
// owner, a user the identity has a direct conversation with, or a conversation it is in.
// Every file is uploaded before the first message goes out.

#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AgentConnectApi;

struct MachineSendVerbDeps {
    std::shared_ptr<AgentConnectApi> api;
    MachineGate gate;
    MachineLifeline lifeline;
    // The access token to list an identity's conversations with: its live link's, else its own.
    std::function<QString(const MachineChannelCreds& identity)> tokenOf;
    // After a session's text went into a conversation (conversation id, text); may be empty.
    std::function<Task<void>(QString conversationId, QString text)> onChannelOutbound;
};

class MachineSendVerb {
public:
    explicit MachineSendVerb(MachineSendVerbDeps deps);

    Task<MachineVerbOutcome> send(Json body, QString sessionId, QString scope);

private:
    Task<std::optional<QString>> resolveRecipient(MachineChannelCreds identity, QString to);

    MachineSendVerbDeps deps_;
};
