/*
 * Supplies the opener's default, whose two functions are empty, and declares both as members of a
 * port that the application can bind.
 */
#include "app/features/agents_cloud/logic/agent_manage_opener.h"

#include "platform/state/ports.h"

const Provider<AgentManageOpener> agentManageOpenerProvider{"agentManageOpener", [](Ref&) { return AgentManageOpener{}; }};
const PortDeclaration agentManageOpenerPort = declarePort(agentManageOpenerProvider, PORT_MEMBER(AgentManageOpener, open), PORT_MEMBER(AgentManageOpener, openForProfile));

// Two ids are carried over: the profile's agentId becomes the info's id, while the profile's own
// id becomes userId.
AgentInfo agentInfoFromProfile(const UserProfile& profile)
{
    AgentInfo info;
    info.id = profile.agentId;
    info.userId = profile.id;
    info.nickname = profile.name;
    info.avatarUrl = profile.avatarUrl;
    info.bio = profile.bio;
    info.platform = profile.platform;
    info.source = profile.source;
    return info;
}
