/*
 * Turns the service's JSON into friend requests, peers and search results. Each fromJson reads its
 * fields one by one; absent ids become empty strings, and nicknames pass through
 * sanitizeDisplayName before they are stored. A request also hands its peer object to
 * FriendRequestPeer and its creation time to parseRequestTimestamp, which accepts both text and
 * numbers.
 */
#include "app/features/contacts/data/friend_models.h"

#include "app/core/models/wire_json.h"
#include "app/core/utils/display_name.h"


#include <algorithm>
#include <cmath>

namespace {

// Splits seconds from milliseconds: 1700000000 is below it and is multiplied by 1000, while
// 1700000000000 is above it and is taken as it is.
constexpr int64_t kFirstMillisecondValue = 100'000'000'000LL;
constexpr double kMaxEpochMs = 8'640'000'000'000'000.0;

// Tries the form with milliseconds first, then plain ISO, then a bare date, which becomes the
// start of that day in local time. Text that fits none of them gives none, not an error.
std::optional<QDateTime> parseIsoText(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid()) at = day.startOfDay();
    }
    if (!at.isValid()) return std::nullopt;
    return at.toLocalTime();
}

} // namespace

std::optional<QDateTime> parseRequestTimestamp(const Json* value)
{
    if (!value) return std::nullopt;
    if (value->is_string()) return parseIsoText(json::toQString(value->get<std::string>()));
    if (!value->is_number()) return std::nullopt;
    // Exact below 2^53, which covers every representable millisecond value.
    double n = 0;
    // The fraction is dropped before the sign check, so 0.9 becomes 0 and reads as none.
    if (value->is_number_float()) n = std::trunc(value->get<double>());
    else if (value->is_number_unsigned()) n = double(value->get<uint64_t>());
    else n = double(value->get<int64_t>());
    if (n <= 0) return std::nullopt;
    const double ms = n >= double(kFirstMillisecondValue) ? n : n * 1000.0;
    // The min keeps the cast in the error text within int64_t, as converting a larger double is
    // undefined.
    if (ms > kMaxEpochMs) throw json::JsonTypeError("created_at", "a representable time", std::to_string(int64_t(std::min(ms, 9.2e18))));
    return QDateTime::fromMSecsSinceEpoch(int64_t(ms));
}

FriendRequestPeer FriendRequestPeer::fromJson(const Json& j)
{
    FriendRequestPeer p;
    p.nickname = sanitizeDisplayName(wire::text(j, "nickname"));
    p.avatarUrl = wire::text(j, "avatar_url");
    return p;
}

FriendRequest FriendRequest::fromJson(const Json& j)
{
    json::asObject(j, "request");
    FriendRequest r;
    r.id = wire::optAnyText(j, "id").value_or(QString());
    r.fromUserId = wire::optAnyText(j, "from_user_id").value_or(QString());
    r.toUserId = wire::optAnyText(j, "to_user_id").value_or(QString());
    r.greeting = wire::text(j, "greeting");
    wire::text(j, "status"); // only checked: a status of another type is a malformed record
    // A peer that is not an object is left out and the request is kept.
    if (const Json* peer = json::find(j, "peer"); peer && peer->is_object()) r.peer = FriendRequestPeer::fromJson(*peer);
    r.createdAt = parseRequestTimestamp(json::find(j, "created_at"));
    return r;
}

SearchResult SearchResult::fromJson(const Json& j)
{
    json::asObject(j, "user");
    SearchResult s;
    s.id = wire::optAnyText(j, "id").value_or(QString());
    s.nickname = sanitizeDisplayName(wire::text(j, "nickname"));
    s.avatarUrl = wire::text(j, "avatar_url");
    s.type = wire::text(j, "type", QStringLiteral("human"));
    return s;
}

QString outcomeName(SendRequestOutcome outcome)
{
    switch (outcome) {
    case SendRequestOutcome::sent: return QStringLiteral("SendRequestOutcome.sent");
    case SendRequestOutcome::rejected: return QStringLiteral("SendRequestOutcome.rejected");
    case SendRequestOutcome::networkError: return QStringLiteral("SendRequestOutcome.networkError");
    }
    // Reached only by a value outside the enumerators.
    return {};
}
