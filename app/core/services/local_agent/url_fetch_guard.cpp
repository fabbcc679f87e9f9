/*
 * Judges URLs and addresses by string checks and subnet tests alone, with no name lookup and no
 * state: isFetchableUrl reduces the URL to a bare host, and a host that parses as an address is
 * decided by isPublicFetchAddress.
 */
#include "app/core/services/local_agent/url_fetch_guard.h"

#include <QPair>

namespace {

bool urlFetchGuardInRange(const QHostAddress& address, const char* subnet)
{
    return address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(subnet)));
}

} // namespace

bool isPublicFetchAddress(const QHostAddress& address)
{
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) {
        const QHostAddress plain(v4);
        for (const char* subnet : {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                                   "172.16.0.0/12", "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15",
                                   "224.0.0.0/3"}) {
            if (urlFetchGuardInRange(plain, subnet))
                return false;
        }
        return true;
    }
    for (const char* subnet : {"::/128", "::1/128", "fc00::/7", "fe80::/10", "ff00::/8", "64:ff9b::/96"}) {
        if (urlFetchGuardInRange(address, subnet))
            return false;
    }
    return true;
}

bool isFetchableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    QString host = url.host().toLower();
    // A trailing dot marks a fully qualified name, so "localhost." has to be cut to "localhost"
    // before the comparisons below; a host of dots alone ends up empty.
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return false;
    QHostAddress address;
    if (address.setAddress(host))
        return isPublicFetchAddress(address);
    // Shorthand IPv4 forms ("127.1", "2130706433") that resolvers accept are no names.
    bool numeric = true;
    // One character outside digits, dots and "x" makes the host a name, so "1.example" passes and
    // "2130706433" does not.
    for (const QChar c : host) {
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('x')))
            numeric = false;
    }
    return !numeric;
}
