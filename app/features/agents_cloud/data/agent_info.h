#pragma once
// One cloud agent as the service describes it; every part of the app uses it for a cloud agent.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct AgentInfo {
    QString id;
    QString userId; // the agent's own chat account
    QString nickname;
    QString avatarUrl;
    QString bio;
    QString platform; // the outside platform the agent runs on
    QString source = QStringLiteral("self");
    QString behavior;
    std::optional<QString> pluginVersion;
    std::optional<QString> pluginRuntimeName;
    std::optional<QString> pluginRuntimeVersion;
    std::optional<int64_t> pluginLastReportAtMs;
    std::optional<QString> agentVersion;

    // Texts of another JSON type fail the read; "id"/"agent_id" take any value.
    static AgentInfo fromJson(const Json& j);

    bool isPlatformManaged() const { return source == u"platform"; }
    // "1.4.0 (node 20)", "1.4.0 (20)", "1.4.0"; none without a plug-in version.
    std::optional<QString> pluginVersionDisplay() const;

    bool operator==(const AgentInfo&) const = default;
};
