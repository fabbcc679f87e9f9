#pragma once
// Names the system cannot resolve, served by a local service under the run command: every https
// request to a host under the route's suffix goes to its loopback address and port, names the
// host in the Host header and the TLS name, and passes the certificate check only with the one
// certificate whose SHA-256 is pinned (a throwaway authority's, which nothing else trusts).
//
//   setHttpHostRoute(httpHostRouteFrom(".apps.demo.invalid", "127.0.0.1:18721", pinHex));

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <optional>

struct HttpHostRoute {
    QString suffix;        // ".apps.demo.invalid", lower case
    QHostAddress address;  // loopback only
    quint16 port = 0;
    QByteArray pinSha256;  // lower-case hex of the certificate's DER form
};

// The route of a suffix, "address:port" and a pin; none unless the suffix is not empty, the
// address is a loopback one with a port, and the pin is 64 hex digits (colons ignored).
std::optional<HttpHostRoute> httpHostRouteFrom(const QString& suffix, const QString& addressAndPort, const QString& pinSha256);

// The route in force for the process; none by default.
void setHttpHostRoute(std::optional<HttpHostRoute> route);
const std::optional<HttpHostRoute>& httpHostRoute();

// The route for a request's URL: https to a host that ends with the suffix and is longer.
const HttpHostRoute* httpHostRouteFor(const QUrl& url);
// Whether a leaf certificate (DER) is the route's pinned one.
bool httpHostRouteTrusts(const HttpHostRoute& route, const QByteArray& leafDer);
