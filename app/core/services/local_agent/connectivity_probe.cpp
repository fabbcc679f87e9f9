/*
 * Tests whether a URL answers over the route the child program would use, and sorts the outcome
 * into reached, failed, or failed while a desktop proxy exists that the child would not use. The
 * child's environment is searched for a proxy value, which is reduced to an authority and then to
 * a QNetworkProxy for a single HEAD request. The desktop proxy is read first and affects only how
 * a failure is classified, not the route taken.
 */
#include "app/core/services/local_agent/connectivity_probe.h"

#include "platform/http/http_client.h"
#include "platform/time/clock.h"

#include <QNetworkProxy>

namespace {

// The proxy of an authority "user:password@host:port".
std::optional<QNetworkProxy> proxyForAuthority(const QString& authority)
{
    QString hostPort = authority;
    QString user;
    QString password;
    // The last "@" ends the user information, so "u:p@x@host:8080" gives "u:p@x" and "host:8080".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString info = authority.left(at);
        hostPort = authority.mid(at + 1);
        // The first colon parts user from password, so a password may contain colons. Decoding
        // comes after the split, or an encoded "%3A" in the user name would be taken for the
        // separator.
        const qsizetype colon = info.indexOf(u':');
        user = QUrl::fromPercentEncoding((colon < 0 ? info : info.left(colon)).toUtf8());
        if (colon >= 0) password = QUrl::fromPercentEncoding(info.mid(colon + 1).toUtf8());
    }
    // The last colon precedes the port, so "[::1]:8080" gives "[::1]" and 8080; the brackets are
    // then stripped from the host.
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon <= 0) return std::nullopt;
    QString host = hostPort.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = hostPort.mid(colon + 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535 || host.isEmpty()) return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port), user, password);
}

} // namespace

const QStringList& proxyVariableNames()
{
    static const QStringList names{"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    return names;
}

std::optional<QString> selectProxyValue(const ChildEnvironment& childEnv)
{
    for (const QString& name : proxyVariableNames()) {
        // An empty variable counts as unset, so the search goes on to the next name.
        const QString value = childEnv.value(name);
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

std::optional<QString> extractProxyAuthority(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // Plain "proxy:8080" has no URL authority (QUrl takes "proxy" for a scheme), so it falls
    // through to the colon test at the end.
    if (url.isValid() && !url.authority().isEmpty()) {
        const QString scheme = url.scheme().toLower();
        if (scheme != "http" && scheme != "https") return std::nullopt;
        if (url.port() >= 0) return url.authority(QUrl::FullyEncoded);
        const QString info = url.userInfo(QUrl::FullyEncoded);
        QString host = url.host(QUrl::FullyEncoded);
        if (host.contains(u':')) host = u'[' + host + u']';
        return (info.isEmpty() ? QString() : info + u'@') + host + u':' + (scheme == "https" ? "443" : "80");
    }
    if (text.contains(u':')) return text;
    return std::nullopt;
}

ConnectivityResult classifyConnectivity(const ChildEnvironment& childEnv, std::chrono::milliseconds elapsed,
                                        bool reached, const std::optional<SystemProxy>& systemProxy,
                                        const std::optional<QString>& error)
{
    if (reached) return ConnectivityResult{ConnectivityOutcome::reachable, elapsed, {}, {}};
    // A proxy variable with any non-empty value, even an unusable one, rules out the system proxy
    // outcome.
    if (!systemProxy || selectProxyValue(childEnv)) return ConnectivityResult{ConnectivityOutcome::unreachable, elapsed, error, {}};
    return ConnectivityResult{ConnectivityOutcome::unreachableWithSystemProxy, elapsed, error, systemProxy};
}

Task<ConnectivityResult> probeConnectivity(QUrl url, ChildEnvironment childEnv, std::chrono::milliseconds timeout,
                                           SystemProxyReader readProxy)
{
    std::optional<SystemProxy> systemProxy;
    try {
        // Read before the clock starts, so this time is not in the elapsed figure. A failed read
        // only loses the proxy suggestion.
        if (readProxy) systemProxy = co_await readProxy();
    } catch (...) {
        systemProxy.reset();
    }
    Clock& clock = Clock::current();
    const int64_t started = clock.nowMs();

    HttpClientOptions options;
    options.connectTimeoutMs = timeout.count();
    options.sendTimeoutMs = timeout.count();
    options.receiveTimeoutMs = timeout.count();
    // The child's proxy variables decide the route, because the program will use them too.
    options.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    if (const std::optional<QString> value = selectProxyValue(childEnv)) {
        if (const std::optional<QString> authority = extractProxyAuthority(*value))
            if (auto proxy = proxyForAuthority(*authority)) options.proxy = *proxy;
    }
    auto client = std::make_unique<HttpClient>(options);

    HttpRequestOptions request;
    request.method = "HEAD";
    request.path = url.toString(QUrl::FullyEncoded);
    // An error status or a redirect still proves that the service answered.
    request.acceptAnyStatus = true;
    request.followRedirects = false;
    std::optional<QString> error;
    bool reached = false;
    try {
        co_await client->send(request);
        reached = true;
    } catch (const HttpError& e) {
        error = e.toString();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    const std::chrono::milliseconds elapsed{clock.nowMs() - started};
    client.reset();
    co_return classifyConnectivity(childEnv, elapsed, reached, reached ? std::nullopt : systemProxy, error);
}
