#pragma once
// The service's full description of one conversation: type, title, creator, avatar, policy
// and, above all, its participants with their roles and group nicknames.

#include "platform/json/json.h"

#include <QList>
#include <QString>

#include <cstdint>

struct ConversationParticipant {
    QString userId;
    QString role = QStringLiteral("member"); // "owner", "admin" or "member"
    QString groupNickname;

    static ConversationParticipant fromJson(const Json& j);
    bool operator==(const ConversationParticipant&) const = default;
};

struct ConversationDetails {
    QString id;
    QString type;
    QString title; // sanitised
    QString creatorId;
    QString avatarUrl;
    QString description;
    QList<ConversationParticipant> participants; // in the service's order
    QString memberAddPolicy = QStringLiteral("all_members");
    int64_t announcementRevision = 0;

    // Ids arrive as texts or numbers; numbers are truncated.
    static ConversationDetails fromJson(const Json& j);
    bool operator==(const ConversationDetails&) const = default;
};
