/*
 * Reads the desktop's proxy settings with one gsettings run and turns them into a host and port.
 * readSystemProxy() picks five values out of the output with desktopProxyValue(), and
 * parseDesktopProxy() decides which pair counts.
 */
#include "app/core/services/local_agent/system_proxy.h"

#include "app/core/services/local_agent/local_agent_process.h"

#include <QRegularExpression>

namespace {

const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");

// Host and port have to be usable together. An empty host, a port that is not a decimal number, or
// one outside 1 to 65535 gives none.
std::optional<SystemProxy> proxyOf(const std::optional<QString>& host, const std::optional<QString>& port)
{
    if (!host || !port) return std::nullopt;
    const QString h = host->trimmed();
    bool ok = false;
    const int p = port->trimmed().toInt(&ok, 10);
    if (h.isEmpty() || !ok || p <= 0 || p > 65535) return std::nullopt;
    return SystemProxy{h, p};
}

} // namespace

QString proxyEnvCommand(const SystemProxy& proxy)
{
    return "export HTTPS_PROXY=" + proxy.url();
}

std::optional<QString> desktopProxyValue(const QString& output, const QString& schema, const QString& key)
{
    static const QRegularExpression blanks("\\s+");
    static const QRegularExpression typePrefix("^(?:u?int(?:16|32|64)|byte|double|boolean)\\s+");
    for (const QString& raw : output.split(u'\n')) {
        const QString line = raw.trimmed();
        const QStringList parts = line.split(blanks, Qt::SkipEmptyParts);
        // The schema is compared whole, so the lines of its ".http" and ".https" children do not
        // match the parent.
        if (parts.size() < 3 || parts[0] != schema || parts[1] != key) continue;
        // The search for the key starts behind the schema, which may contain the same text. In
        // "org.gnome.system.proxy.http port uint32 8080" the schema takes 27 characters, "port" is
        // found at 28, and the rest from 32 on is "uint32 8080", then "8080" without its type.
        QString value = line.mid(line.indexOf(parts[1], parts[0].size()) + parts[1].size()).trimmed();
        value.remove(typePrefix);
        if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) value = value.mid(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::optional<SystemProxy> parseDesktopProxy(const std::optional<QString>& mode, const std::optional<QString>& httpsHost,
                                             const std::optional<QString>& httpsPort,
                                             const std::optional<QString>& httpHost,
                                             const std::optional<QString>& httpPort)
{
    if (!mode || mode->trimmed() != "manual") return std::nullopt;
    // The pair is taken from one section, never mixed: an HTTPS host with port 0 falls through to
    // the HTTP host and port.
    if (auto https = proxyOf(httpsHost, httpsPort)) return https;
    return proxyOf(httpHost, httpPort);
}

Task<std::optional<SystemProxy>> readSystemProxy()
{
    try {
        const QStringList arguments{"list-recursively", kProxySchema};
        const ProcessRunResult run = co_await runProcess("gsettings", arguments, std::chrono::seconds(3));
        if (run.spawnError || run.timedOut || run.exitCode != 0) co_return std::nullopt;
        const QString& out = run.stdoutText;
        co_return parseDesktopProxy(desktopProxyValue(out, kProxySchema, "mode"),
                                    desktopProxyValue(out, kProxySchema + ".https", "host"),
                                    desktopProxyValue(out, kProxySchema + ".https", "port"),
                                    desktopProxyValue(out, kProxySchema + ".http", "host"),
                                    desktopProxyValue(out, kProxySchema + ".http", "port"));
    } catch (...) {
        co_return std::nullopt;
    }
}
