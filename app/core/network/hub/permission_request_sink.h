/*
 * Gives the hub an interface to hand permission requests to and to resolve them by request id. The
 * provider yields a null pointer until the declared port is bound, so a reader must check it
 * before calling through it.
 */
#pragma once
// Where agents' permission requests from the wire are kept until answered.

#include "platform/json/json.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>
#include <optional>

class PermissionRequestSink {
public:
    virtual ~PermissionRequestSink() = default;
    virtual void applyRequestFromWire(const std::optional<QString>& chatId, const Json& payload) = 0;
    virtual void resolve(const QString& requestId) = 0;
};

inline const Provider<std::shared_ptr<PermissionRequestSink>> permissionRequestSinkProvider{
    "permissionRequestSink", [](Ref&) { return std::shared_ptr<PermissionRequestSink>(); }};
inline const PortDeclaration permissionRequestSinkPort = declarePort(permissionRequestSinkProvider);
