/*
 * Shows the peer's name when there is a peer with a non-empty one, else the fallback, which for a
 * binding is its nickname.
 */
#include "app/features/local_agents/logic/local_agent_identity.h"

QString localAgentDisplayNameOf(const std::optional<SessionPeer>& peer, const QString& fallback)
{
    return peer && !peer->name.isEmpty() ? peer->name : fallback;
}

QString localAgentDisplayName(const std::optional<SessionPeer>& peer, const LocalAgentBinding& binding)
{
    return localAgentDisplayNameOf(peer, binding.nickname);
}
