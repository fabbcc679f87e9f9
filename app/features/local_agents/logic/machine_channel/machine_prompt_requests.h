#pragma once
// The prompt verbs of the machine channel: once the owner grants it, the owner's agent
// behaviours and group descriptions are mirrored as files a session may edit, and each edited
// file becomes a change card; only an approved change is written to the service.

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "app/features/local_agents/logic/machine_channel/machine_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_scope_agent.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>

class MachinePromptRequests {
public:
    static constexpr int64_t kCardPatienceMs = 7'200'000;

    // ownerAssets outlives this; the mirror lives under ownerAssetsRoot. persist runs after the
    // grant changed.
    MachinePromptRequests(const MachineOwnerAssetsBridge& ownerAssets, QString ownerAssetsRoot, MachineGate gate,
                          MachineLifeline lifeline, std::function<void()> persist);

    // Whether the owner granted prompt management; kept in the channel state file.
    bool granted() const { return granted_; }
    void restoreGranted(bool granted) { granted_ = granted; }

    Task<MachineVerbOutcome> request(QString scope, QString sessionId, QString source);
    Task<MachineVerbOutcome> submit(QString scope, QString sessionId, QString source);

private:
    Task<QString> materialize();
    // The service's assets by mirror path, or the error text of listing them.
    Task<std::pair<std::map<QString, OwnerPromptAsset>, std::optional<QString>>> currentAssets();
    Task<QString> onChangeDecision(MachineDecision decision, OwnerPromptAsset asset, QString path, QString edited);
    QString ownerFile(const QString& relativePath) const;

    const MachineOwnerAssetsBridge& ownerAssets_;
    QString root_;
    MachineGate gate_;
    MachineLifeline lifeline_;
    std::function<void()> persist_;
    bool granted_ = false;
};
