#pragma once
// The cloud agents' open permission requests in arrival order, keyed by request id. The realtime
// hub adds them from "permission.request" frames and drops them on "permission.resolved"; a
// request also leaves once its expiry has passed, and a change of the signed-in user starts over
// with none.

#include "app/core/network/hub/permission_request_sink.h"
#include "platform/json/json.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct PermissionRequest {
    QString requestId;
    QString agentId;
    QString chatId; // of the frame that carried it; empty when it had none
    QString operation;
    QString label;
    std::optional<QString> hint;
    int64_t expiresAt = 0; // ms since the epoch

    // Null for a payload without a text "request_id"; other fields of the wrong type read as absent.
    static std::optional<PermissionRequest> fromWire(const std::optional<QString>& chatId, const Json& payload);
    bool operator==(const PermissionRequest&) const = default;
};

// Unique by request id, in arrival order.
using PermissionRequests = QList<PermissionRequest>;

class PermissionRequestNotifier : public StateNotifier<PermissionRequests>, public PermissionRequestSink {
public:
    PermissionRequestNotifier() : StateNotifier(PermissionRequests{}) {}

    // A known id is replaced in place.
    void applyRequestFromWire(const std::optional<QString>& chatId, const Json& payload) override;
    void applyRequest(PermissionRequest request);
    void resolve(const QString& requestId) override;
    // Expired ones included, until their expiry turn drops them.
    PermissionRequests pendingForChat(const QString& chatId) const;

private:
    void publish(PermissionRequests next);
    void dropExpired();

    TimerHandle expiryTimer_;
};

// Rebuilt, empty, whenever the signed-in user changes.
extern const NotifierProvider<PermissionRequestNotifier> permissionRequestProvider;
