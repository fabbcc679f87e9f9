#pragma once
// The contacts feature's records as the service sends them: friend requests (incoming and
// outgoing alike), their peers, user-search results, the outcome of sending a request, and the
// one rule by which a request's creation time is read.
//
//   FriendRequest r = FriendRequest::fromJson(item);   // throws json::JsonTypeError on a bad field

#include "platform/json/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct FriendRequestPeer {
    QString nickname; // sanitised
    QString avatarUrl;

    static FriendRequestPeer fromJson(const Json& j);
    bool operator==(const FriendRequestPeer&) const = default;
};

struct FriendRequest {
    QString id;
    QString fromUserId;
    QString toUserId;
    QString greeting;
    std::optional<FriendRequestPeer> peer;
    std::optional<QDateTime> createdAt; // local time

    static FriendRequest fromJson(const Json& j);
    bool operator==(const FriendRequest&) const = default;
};

struct SearchResult {
    QString id;
    QString nickname; // sanitised
    QString avatarUrl;
    QString type = QStringLiteral("human");

    static SearchResult fromJson(const Json& j);
    bool isAgent() const { return type == u"agent"; }
    bool operator==(const SearchResult&) const = default;
};

enum class SendRequestOutcome { sent, rejected, networkError };
// "SendRequestOutcome.sent".
QString outcomeName(SendRequestOutcome outcome);

// A text is read as an ISO-8601 date-time; a positive number as seconds below 100000000000
// and as milliseconds from there on; anything else as none. A millisecond value beyond the
// representable range throws json::JsonTypeError.
std::optional<QDateTime> parseRequestTimestamp(const Json* value);
