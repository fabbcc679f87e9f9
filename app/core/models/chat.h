#pragma once
// A conversation of the list, and the other party of a direct conversation, as the service
// describes them. Unread count, preview and mention flag are filled in locally.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct ChatPeer {
    QString id;
    QString nickname; // sanitised
    std::optional<QString> avatarUrl;
    QString type = QStringLiteral("user");

    // "id" is required.
    static ChatPeer fromJson(const Json& j);
    bool isAgent() const { return type == u"agent"; }

    bool operator==(const ChatPeer&) const = default;
};

// Omitted fields keep their value, so a peer or raw time cannot be removed by a copy.
struct ChatChanges {
    std::optional<QString> avatarUrl;
    std::optional<QString> id;
    std::optional<int64_t> lastMessageEmittedAt;
    std::optional<QString> lastMessagePreview;
    std::optional<bool> mentionedMe;
    std::optional<ChatPeer> peer;
    std::optional<QString> title;
    std::optional<QString> type;
    std::optional<int64_t> unreadCount;
    std::optional<int64_t> updatedAt;
    std::optional<QString> updatedAtRaw;
};

struct Chat {
    QString id;
    QString type = QStringLiteral("direct");
    QString title; // sanitised
    std::optional<ChatPeer> peer;
    int64_t createdAt = 0; // ms; 0 when absent or unparsable
    int64_t updatedAt = 0; // ms; 0 when absent or unparsable
    std::optional<QString> updatedAtRaw; // "updated_at" exactly as received
    int64_t unreadCount = 0;
    int64_t lastMessageEmittedAt = 0;
    QString lastMessagePreview;
    QString avatarUrl;
    bool mentionedMe = false;

    // "id" is required; times are ISO-8601 text.
    static Chat fromJson(const Json& j);
    // createdAt is always kept.
    Chat copyWith(const ChatChanges& changes) const;
    bool isDirect() const { return type == u"direct"; }

    bool operator==(const Chat&) const = default;
};
