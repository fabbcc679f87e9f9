/*
 * Pure decisions about who can be reached in a conversation, taken from facts passed in by the
 * caller. Early returns set the precedence: the cases a rule does not apply to leave first, then
 * the remaining ones are told apart.
 */
#include "app/features/chat/logic/room/room_availability.h"

std::optional<PeerGone> peerGoneFor(const PeerStandingFacts& facts)
{
    // While the friends reload is unfinished or the list has no value, absence from it proves
    // nothing, so no peer is reported gone.
    if (facts.isSelfChat || facts.isGroup || facts.peerId.isEmpty() || !facts.standingKnown || !facts.friendIds)
        return std::nullopt;
    if (facts.friendIds->contains(facts.peerId)) return std::nullopt;
    // Tested before the account flag, so an agent missing from the list is reported as agent even
    // when its profile request failed too.
    if (facts.isAgent) return PeerGone::agent;
    return facts.peerAccountGone ? PeerGone::account : PeerGone::friendship;
}

bool isConversationUnavailable(bool isGroup, bool groupGone, const std::optional<PeerGone>& peerGone)
{
    return (isGroup && groupGone) || peerGone.has_value();
}

AgentReach agentReachFor(bool isGroup, bool isAgent, const QString& peerId, const Presence& presence, bool recentlyPaired)
{
    if (isGroup || !isAgent || peerId.isEmpty()) return AgentReach::ready;
    // An offline flag that did not come from the server is not believed yet, hence connecting.
    if (!presence.fromServer) return AgentReach::connecting;
    if (presence.online) return AgentReach::ready;
    return recentlyPaired ? AgentReach::connecting : AgentReach::offline;
}

bool ownerAgentComposer(bool isGroup, const QString& peerId, const QString& ownUserId, const std::optional<UserProfile>& peer)
{
    return !isGroup && !peerId.isEmpty() && !ownUserId.isEmpty() && peer && peer->isMyAgent(ownUserId);
}

bool conversationHasZandel(const UserProfile& profile, bool hasApps)
{
    return !profile.thirdPartyAgentId.isEmpty() || hasApps;
}
