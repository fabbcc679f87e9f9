#pragma once
// What a coding session asks of the channel through the loopback service: ask, notify, token,
// fetch, and the verbs behind "other" (send, transcript, prompts). Each passes the scope's gate
// first: remote prompts on, the scope's identity activated.

#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_prompt_requests.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"
#include "app/features/local_agents/logic/machine_channel/machine_send_verb.h"
#include "app/features/local_agents/logic/machine_channel/machine_transcript_requests.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AgentConnectApi;

struct MachineSessionVerbsDeps {
    MachineLifeline lifeline;
    // Outlives this.
    const MachineOwnerAssetsBridge* ownerAssets = nullptr;
    QString ownerAssetsRoot;
    std::shared_ptr<AgentConnectApi> api;
    std::function<Task<void>(QString conversationId, QString text)> onChannelOutbound;
    std::function<std::shared_ptr<MachineScopeAgent>(const QString& scope)> agentOf;
    std::function<MachineChannelSettings(const QString& scope)> settingsOf;
    std::function<Task<void>(QString scope)> ensureActivated;
    // The access token to list an identity's conversations with: its live link's, else its own.
    std::function<QString(const MachineChannelCreds& identity)> tokenOf;
    // The chat service origin for "api_base" and "media_upload".
    std::function<QString()> origin;
    std::function<Task<int>(bool away, QString sessionId)> setAway;
    // After the prompt grant changed.
    std::function<void()> persist;
};

class MachineSessionVerbs {
public:
    explicit MachineSessionVerbs(MachineSessionVerbsDeps deps);

    // Bound to this; the caller keeps this alive while the service runs.
    MachineVerbHandlers handlers();
    MachinePromptRequests& prompts() { return prompts_; }
    const MachinePromptRequests& prompts() const { return prompts_; }

private:
    Task<MachineVerbGate> gate(QString scope);
    Task<MachineVerbOutcome> askVerb(MachineAsk ask);
    Task<MachineVerbOutcome> notifyVerb(QString text, QString source, QString sessionId, QString scope);
    Task<MachineVerbOutcome> tokenVerb(QString scope);
    Task<MachineVerbOutcome> fetchVerb(QString scope, QString conversation, int limit);
    Task<MachineVerbOutcome> otherVerb(QString verb, Json body, QString sessionId, QString scope);

    MachineSessionVerbsDeps deps_;
    MachineTranscriptRequests transcripts_;
    MachinePromptRequests prompts_;
    MachineSendVerb send_;
};

// The expiry of a JWT access token from its "exp", or none.
std::optional<QDateTime> machineTokenExpiry(const QString& token);
