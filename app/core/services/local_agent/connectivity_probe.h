#pragma once
// Whether a model service answers over the network on the route the outside program will
// take: through the proxy its environment names, else directly. A failure with a desktop
// proxy that the program would not use says so, so the page can suggest handing it over.

#include "app/core/services/local_agent/system_proxy.h"
#include "platform/async/task.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

enum class ConnectivityOutcome { reachable, unreachableWithSystemProxy, unreachable };

struct ConnectivityResult {
    ConnectivityOutcome outcome = ConnectivityOutcome::unreachable;
    std::chrono::milliseconds elapsed{0};
    std::optional<QString> error;
    // Only with unreachableWithSystemProxy.
    std::optional<SystemProxy> proxy;
    bool operator==(const ConnectivityResult&) const = default;
};

using ChildEnvironment = QMap<QString, QString>;
using SystemProxyReader = std::function<Task<std::optional<SystemProxy>>()>;

// The proxy variables looked at, in this order.
const QStringList& proxyVariableNames();

// A HEAD request to the URL (any status counts as reached), each step limited to `timeout`
// of the clock in force. Never throws for a network failure.
Task<ConnectivityResult> probeConnectivity(QUrl url, ChildEnvironment childEnv,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                           SystemProxyReader readProxy = readSystemProxy);

ConnectivityResult classifyConnectivity(const ChildEnvironment& childEnv, std::chrono::milliseconds elapsed,
                                        bool reached, const std::optional<SystemProxy>& systemProxy,
                                        const std::optional<QString>& error = std::nullopt);

// The first proxy variable with a non-empty value.
std::optional<QString> selectProxyValue(const ChildEnvironment& childEnv);
// "host:port" (with any user information) of a proxy variable's value; none for a scheme
// other than http or https, or a bare host without a port.
std::optional<QString> extractProxyAuthority(const QString& value);
