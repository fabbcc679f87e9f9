#pragma once
// A user's public profile, and the user cache's short form of a user.

#include "platform/json/json.h"

#include <QString>

struct UserProfile {
    QString id;
    QString name; // sanitised: the first present of "nickname", "name", "username"
    QString type = QStringLiteral("human");
    QString avatarUrl;
    QString bio;
    QString agentId;
    QString ownerId;
    QString platform;
    QString source = QStringLiteral("self");
    QString thirdPartyAgentId;

    static UserProfile fromJson(const Json& j);
    bool isAgent() const { return type == u"agent"; }
    // Only an agent with a known owner that is the given user.
    bool isMyAgent(const QString& userId) const { return isAgent() && !ownerId.isEmpty() && ownerId == userId; }

    bool operator==(const UserProfile&) const = default;
};

// Built by the user cache from the same keys as UserProfile.
struct SessionPeer {
    QString id;
    QString name; // sanitised
    QString avatarUrl;
    QString type = QStringLiteral("human");

    bool operator==(const SessionPeer&) const = default;
};

// The first present of "nickname", "name" and "username", sanitised; an empty "nickname"
// still hides "name".
QString profileDisplayName(const Json& j);
