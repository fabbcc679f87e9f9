#pragma once
// The desktop's manual proxy setting (GNOME's "org.gnome.system.proxy"), which outside
// programs ignore unless a proxy variable names it.

#include "platform/async/task.h"

#include <QString>

#include <optional>

struct SystemProxy {
    QString host;
    int port = 0;

    QString authority() const { return host + u':' + QString::number(port); }
    QString url() const { return "http://" + authority(); }
    bool operator==(const SystemProxy&) const = default;
};

// The shell line that hands the proxy to programs started from a terminal.
QString proxyEnvCommand(const SystemProxy& proxy);

// Reads the setting (through "gsettings", at most 3 s); none when no manual proxy is set or
// anything fails.
Task<std::optional<SystemProxy>> readSystemProxy();

// The value of one key in "gsettings list-recursively" output, without its type prefix and
// quotes; none when the key is missing.
std::optional<QString> desktopProxyValue(const QString& output, const QString& schema, const QString& key);

// The proxy of a manual setting: the HTTPS host and port, else the HTTP ones; none for any
// other mode or without a host and a port.
std::optional<SystemProxy> parseDesktopProxy(const std::optional<QString>& mode, const std::optional<QString>& httpsHost,
                                             const std::optional<QString>& httpsPort,
                                             const std::optional<QString>& httpHost,
                                             const std::optional<QString>& httpPort);
