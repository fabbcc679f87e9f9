/*
 * Derives the service's URLs from one origin that has been checked once and cached. configured
 * chooses between environment and build value and passes the choice through acceptedOrigin; the
 * argument-free methods then feed the result to the "For" variants, which work on whatever origin
 * they are given.
 */
#include "app/core/network/env.h"

#include "platform/log/logger.h"

#include <QHostAddress>
#include <QUrl>

namespace {

constexpr Logger envLog{"network.env"};

// The build's origin, or the environment's when a variable is named and set.
QString configured(const char* variable, const char* builtIn, const char* what)
{
    // An unset and an empty variable read the same, and both fall back to the built-in origin.
    QString fromEnv = variable ? qEnvironmentVariable(variable) : QString();
    QString origin = fromEnv.isEmpty() ? QString::fromUtf8(builtIn) : fromEnv;
    if (origin.isEmpty()) return {};
    auto accepted = Env::acceptedOrigin(origin);
    // A refused override does not fall back to the built-in origin; the result is empty.
    if (!accepted) {
        envLog.e(std::string("refusing the ") + what + " origin: not https and not a loopback host");
        return {};
    }
    return *accepted;
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<QString> Env::acceptedOrigin(const QString& origin)
{
    QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return origin;
    if (scheme == QLatin1String("http") && isLoopbackHost(url.host())) return origin;
    return std::nullopt;
}

QString Env::apiOrigin()
{
    // Evaluated at the first call and kept, so later changes to the environment variable have no
    // effect in this process.
    static const QString origin = configured("HALVORN_SERVICE_ORIGIN", HALVORN_SERVICE_ORIGIN_DEFAULT, "service");
    return origin;
}

QString Env::stripTrailingSlash(const QString& text)
{
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}

QString Env::apiBaseUrlFor(const QString& origin)
{
    return stripTrailingSlash(origin) + QStringLiteral("/v1");
}

QString Env::wsBaseUrlFor(const QString& origin)
{
    QUrl url(stripTrailingSlash(origin));
    if (!url.isValid() || url.host().isEmpty()) return {};
    url.setScheme(url.scheme().toLower() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    url.setPath(QStringLiteral("/ws"));
    return stripTrailingSlash(url.toString());
}

QString Env::resolveFileUrlFor(const QString& origin, const QString& path)
{
    if (path.isEmpty()) return {};
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) return path;
    // No separator is inserted, so a relative path has to bring its own leading slash.
    return stripTrailingSlash(origin) + path;
}

QString Env::apiBaseUrl()
{
    return apiBaseUrlFor(apiOrigin());
}

QString Env::wsBaseUrl()
{
    return wsBaseUrlFor(apiOrigin());
}

QString Env::mediaOrigin()
{
    return stripTrailingSlash(apiOrigin());
}

QString Env::mediaUploadUrl()
{
    return mediaOrigin() + QStringLiteral("/media/upload");
}

QString Env::desktopDownloadUrl()
{
    // The null variable name means that this origin cannot be overridden from the environment.
    static const QString web = configured(nullptr, HALVORN_WEB_ORIGIN_DEFAULT, "web site");
    QString origin = web;
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    return origin + QStringLiteral("/chat");
}

QString Env::resolveFileUrl(const QString& path)
{
    return resolveFileUrlFor(mediaOrigin(), path);
}
