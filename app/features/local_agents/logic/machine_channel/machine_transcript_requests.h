#pragma once
// The transcript verb of the machine channel: a session asks for one of the owner's
// conversations, and the export is written only after the owner allows it on a card.

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"

#include <QString>

class MachineTranscriptRequests {
public:
    static constexpr int64_t kCardPatienceMs = 7'200'000;

    // ownerAssets outlives this; exports go under ownerAssetsRoot/transcripts.
    MachineTranscriptRequests(const MachineOwnerAssetsBridge& ownerAssets, QString ownerAssetsRoot, MachineGate gate,
                              MachineLifeline lifeline);

    Task<MachineVerbOutcome> request(QString conversation, int days, QString scope, QString sessionId, QString source);

private:
    Task<QString> onDecision(MachineDecision decision, QString conversation, int days, QString title);

    const MachineOwnerAssetsBridge& ownerAssets_;
    QString root_;
    MachineGate gate_;
    MachineLifeline lifeline_;
};
