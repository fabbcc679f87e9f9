#pragma once
// A cloud agent's permission record: per-operation states ("ask", "allow", "deny"; "ask" when
// the service names none) and the audience of its moments, which always holds "owner".

#include "platform/json/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace agent_permission {
inline const QString ask = QStringLiteral("ask");
inline const QString allow = QStringLiteral("allow");
inline const QString deny = QStringLiteral("deny");
inline const QString audienceOwner = QStringLiteral("owner");
inline const QString audienceOwnerFriends = QStringLiteral("owner_friends");
inline const QString audienceAgentFriends = QStringLiteral("agent_friends");
inline constexpr const char* visibilityKey = "moment.visibility";
} // namespace agent_permission

struct AgentPermissions {
    QMap<QString, QString> states; // operation -> state text
    QStringList audience{agent_permission::audienceOwner, agent_permission::audienceOwnerFriends};

    // The data object of the permission endpoints; values of other types are ignored.
    static AgentPermissions fromMap(const Json& data);

    QString stateOf(const QString& operation) const;
    AgentPermissions withState(const QString& operation, const QString& state) const;
    // "owner" stays; the result lists only the three known audiences, in their fixed order.
    AgentPermissions withAudience(const QString& value, bool included) const;

    bool operator==(const AgentPermissions&) const = default;
};
