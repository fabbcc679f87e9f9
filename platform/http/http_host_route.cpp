/*
 * Keeps one process-wide route that sends https requests for a host suffix to a loopback service.
 * httpHostRouteFrom() validates and normalizes the text settings, and the lookup and the pin check
 * rely on that form: lower case, a leading dot, hex without colons.
 */
#include "platform/http/http_host_route.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cctype>

namespace {

std::optional<HttpHostRoute>& routeInForce()
{
    // Handed out by reference, so pointers from httpHostRouteFor() do not survive a change of
    // route; HttpExchange copies it.
    static std::optional<HttpHostRoute> route;
    return route;
}

} // namespace

std::optional<HttpHostRoute> httpHostRouteFrom(const QString& suffix, const QString& addressAndPort, const QString& pinSha256)
{
    HttpHostRoute route;
    route.suffix = suffix.trimmed().toLower();
    if (route.suffix.isEmpty()) return std::nullopt;
    if (!route.suffix.startsWith(u'.')) route.suffix.prepend(u'.');
    const QString text = addressAndPort.trimmed();
    // The last colon is the separator, so "[::1]:8080" splits into "[::1]" and 8080.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) return std::nullopt;
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535) return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    route.address = QHostAddress(host);
    if (route.address.isNull() || !route.address.isLoopback()) return std::nullopt;
    route.port = static_cast<quint16>(port);
    route.pinSha256 = QString(pinSha256).remove(u':').trimmed().toLower().toLatin1();
    if (route.pinSha256.size() != 64 ||
        !std::all_of(route.pinSha256.begin(), route.pinSha256.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return route;
}

void setHttpHostRoute(std::optional<HttpHostRoute> route)
{
    routeInForce() = std::move(route);
}

const std::optional<HttpHostRoute>& httpHostRoute()
{
    return routeInForce();
}

const HttpHostRoute* httpHostRouteFor(const QUrl& url)
{
    const std::optional<HttpHostRoute>& route = routeInForce();
    if (!route || url.scheme().toLower() != QLatin1String("https")) return nullptr;
    const QString host = url.host().toLower();
    // The host must be longer than the suffix: "a.demo" matches ".demo", while "demo" does not.
    if (host.size() <= route->suffix.size() || !host.endsWith(route->suffix)) return nullptr;
    return &*route;
}

bool httpHostRouteTrusts(const HttpHostRoute& route, const QByteArray& leafDer)
{
    // toHex() gives lower case, as the stored pin is, so bytes can be compared directly.
    return !leafDer.isEmpty() && QCryptographicHash::hash(leafDer, QCryptographicHash::Sha256).toHex() == route.pinSha256;
}
