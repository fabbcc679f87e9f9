/*
 * Converts the service's flat permission object into operation states plus an audience list, and
 * derives changed copies for an edit. The with-methods leave the original untouched, so a caller
 * can keep it to compare or go back to.
 */
#include "app/features/agents_cloud/data/agent_permission_dto.h"

#include <QSet>

AgentPermissions AgentPermissions::fromMap(const Json& data)
{
    json::asObject(data, "data");
    AgentPermissions p;
    for (const auto& [key, value] : data.items()) {
        if (key == agent_permission::visibilityKey) {
            // A visibility that is not an array keeps the default audience; an empty array clears
            // it, and the check after the loop then leaves just "owner".
            if (!value.is_array()) continue;
            p.audience.clear();
            for (const Json& item : value)
                if (item.is_string()) p.audience << json::toQString(item.get<std::string>());
        } else if (value.is_string()) {
            p.states.insert(json::toQString(key), json::toQString(value.get<std::string>()));
        }
    }
    if (!p.audience.contains(agent_permission::audienceOwner)) p.audience.prepend(agent_permission::audienceOwner);
    return p;
}

QString AgentPermissions::stateOf(const QString& operation) const
{
    return states.value(operation, agent_permission::ask);
}

AgentPermissions AgentPermissions::withState(const QString& operation, const QString& state) const
{
    AgentPermissions next = *this;
    next.states.insert(operation, state);
    return next;
}

AgentPermissions AgentPermissions::withAudience(const QString& value, bool included) const
{
    QSet<QString> set(audience.begin(), audience.end());
    // Inserting "owner" first and refusing its removal below makes withAudience("owner", false)
    // keep it.
    set.insert(agent_permission::audienceOwner);
    if (included) set.insert(value);
    else if (value != agent_permission::audienceOwner) set.remove(value);
    AgentPermissions next = *this;
    next.audience.clear();
    // Equality compares lists in order, so a fixed order makes equal choices compare equal:
    // "owner", "agent_friends" plus "owner_friends" gives "owner", "owner_friends",
    // "agent_friends".
    for (const QString& known : {agent_permission::audienceOwner, agent_permission::audienceOwnerFriends,
                                 agent_permission::audienceAgentFriends})
        if (set.contains(known)) next.audience << known;
    return next;
}
