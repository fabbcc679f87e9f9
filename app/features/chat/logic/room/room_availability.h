#pragma once
// Whether a conversation can be written to: a peer that is gone (friendship, account, agent),
// a group that is gone, and how far an agent peer can be reached now. Plain rules over the
// facts the room watches, so every change of a source is decided again at once.
//
//   std::optional<PeerGone> gone = peerGoneFor(facts);
//   AgentReach reach = agentReachFor(facts.isAgent, ..., presence, recentlyPaired);

#include "app/core/models/presence.h"
#include "app/core/models/user_profile.h"

#include <QList>
#include <QString>

#include <optional>

enum class PeerGone { friendship, account, agent };
enum class AgentReach { ready, connecting, offline };

struct PeerStandingFacts {
    bool isGroup = false;
    bool isAgent = false;
    bool isSelfChat = false;
    QString peerId;
    bool standingKnown = false;                 // the one friends reload has finished
    std::optional<QList<QString>> friendIds;    // none while the list has no value
    bool peerAccountGone = false;               // the profile request failed with a service error
};

std::optional<PeerGone> peerGoneFor(const PeerStandingFacts& facts);
bool isConversationUnavailable(bool isGroup, bool groupGone, const std::optional<PeerGone>& peerGone);

// Ready unless a direct chat with an agent peer: unknown presence or offline within the
// pairing grace is connecting, offline otherwise is offline.
AgentReach agentReachFor(bool isGroup, bool isAgent, const QString& peerId, const Presence& presence, bool recentlyPaired);

// The user's own agent: the composer offers the stop action.
bool ownerAgentComposer(bool isGroup, const QString& peerId, const QString& ownUserId, const std::optional<UserProfile>& peer);
bool conversationHasZandel(const UserProfile& profile, bool hasApps);
