/*
 * Keeps the open permission requests in one list and publishes a new copy of it on each change.
 * Wire payloads are parsed by fromWire and merged by id in applyRequest, while resolve and the
 * timer's dropExpired take entries out. These paths meet in publish, which stores the list and
 * arms a single timer for the earliest expiry. A change that went around publish would leave that
 * timer set for the wrong moment.
 */
#include "app/features/agents_cloud/permission/permission_request_notifier.h"

#include "app/core/providers/auth_provider.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger permissionRequestLog{"agents.permission"};

// A missing key and a value that isn't a string both give nullopt.
std::optional<QString> textAt(const Json& object, const char* key)
{
    const Json* value = json::find(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return json::toQString(value->get<std::string>());
}

} // namespace

const NotifierProvider<PermissionRequestNotifier> permissionRequestProvider{"permissionRequest", [](Ref& ref) {
    // One user's requests never reach the next user's cards or pending asks.
    ref.watch(authUserIdProvider);
    return std::make_shared<PermissionRequestNotifier>();
}};

std::optional<PermissionRequest> PermissionRequest::fromWire(const std::optional<QString>& chatId, const Json& payload)
{
    if (!payload.is_object()) return std::nullopt;
    std::optional<QString> id = textAt(payload, "request_id");
    // An empty id is refused too, since replacing and resolving match on it.
    if (!id || id->isEmpty()) return std::nullopt;
    PermissionRequest r;
    r.requestId = *id;
    r.agentId = textAt(payload, "agent_id").value_or(QString());
    r.chatId = chatId.value_or(QString());
    r.operation = textAt(payload, "operation").value_or(QString());
    if (const Json* target = json::find(payload, "target"); target && target->is_object()) {
        r.label = textAt(*target, "label").value_or(QString());
        r.hint = textAt(*target, "hint");
    }
    // A fractional number is cut to whole milliseconds. Without a number expiresAt stays 0, so
    // publish arms a zero wait and the request soon expires.
    if (const Json* expires = json::find(payload, "expires_at"); expires && expires->is_number()) {
        r.expiresAt = expires->is_number_integer() ? expires->get<int64_t>() : static_cast<int64_t>(expires->get<double>());
    }
    return r;
}

void PermissionRequestNotifier::applyRequestFromWire(const std::optional<QString>& chatId, const Json& payload)
{
    std::optional<PermissionRequest> request = PermissionRequest::fromWire(chatId, payload);
    if (!request) {
        permissionRequestLog.w("permission.request without request_id ignored");
        return;
    }
    applyRequest(std::move(*request));
}

void PermissionRequestNotifier::applyRequest(PermissionRequest request)
{
    PermissionRequests next = state();
    auto same = std::find_if(next.begin(), next.end(),
                             [&](const PermissionRequest& r) { return r.requestId == request.requestId; });
    if (same != next.end()) *same = std::move(request);
    else next.append(std::move(request));
    publish(std::move(next));
}

void PermissionRequestNotifier::resolve(const QString& requestId)
{
    PermissionRequests next = state();
    // An unknown id touches neither the state nor the timer.
    if (next.removeIf([&](const PermissionRequest& r) { return r.requestId == requestId; }) > 0) publish(std::move(next));
}

void PermissionRequestNotifier::publish(PermissionRequests next)
{
    setState(std::move(next));
    expiryTimer_ = {};
    // front() below needs at least one entry.
    if (disposed() || state().isEmpty()) return;
    int64_t earliest = state().front().expiresAt;
    for (const PermissionRequest& r : state()) earliest = std::min(earliest, r.expiresAt);
    // An expiry in the past waits 0, not a negative time: 9000 at now 7000 waits 2000, and 5000
    // waits 0.
    const int64_t wait = std::max<int64_t>(0, earliest - Clock::current().nowMs());
    expiryTimer_ = Clock::current().schedule(wait, [this] { dropExpired(); });
}

void PermissionRequestNotifier::dropExpired()
{
    const int64_t now = Clock::current().nowMs();
    PermissionRequests next = state();
    // An expiry equal to now counts as passed, as in PermissionCardTiming::expired. The publish
    // below then arms the timer for the next one left.
    next.removeIf([&](const PermissionRequest& r) { return r.expiresAt <= now; });
    publish(std::move(next));
}

PermissionRequests PermissionRequestNotifier::pendingForChat(const QString& chatId) const
{
    PermissionRequests out;
    for (const PermissionRequest& r : state()) {
        if (r.chatId == chatId) out.append(r);
    }
    return out;
}
