/*
 * Decides whether a URL may be fetched, by the addresses it leads to and not by its name alone.
 * classifyFetchHost() and isFetchableUrl() judge the URL without a lookup, so a name can pass them
 * and still resolve to a private address. checkFetchTarget() resolves the name and puts each
 * answer to the policy. Its address is meant for pinnedFetchRequest(), which connects to that
 * address while still presenting the site's name.
 */
#include "platform/http/url_fetch_guard.h"

#include "platform/async/completer.h"

#include <QHostInfo>
#include <QObject>

#include <algorithm>
#include <memory>

namespace {

HostBlock urlFetchGuardIpv4(quint32 ip)
{
    const quint8 a = quint8(ip >> 24);
    const quint8 b = quint8(ip >> 16);
    if (a == 0 || a == 127) return HostBlock::loopback;
    if (a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127))
        return HostBlock::privateNetwork;
    if (a == 169 && b == 254) return HostBlock::linkLocal;
    // The IETF, benchmarking, multicast and reserved ranges reach nothing public either.
    if ((a == 192 && b == 0 && quint8(ip >> 8) == 0) || (a == 198 && (b == 18 || b == 19)) || a >= 224)
        return HostBlock::privateNetwork;
    return HostBlock::none;
}

// The literal address of a host as written, brackets of IPv6 removed; null for a name.
QHostAddress urlFetchGuardLiteral(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host)) return {};
    return address;
}

bool urlFetchGuardLocalhostName(const QString& host)
{
    // Names below localhost count as well, but "mylocalhost" does not, because the dot is part of
    // the suffix.
    const QString lower = host.toLower();
    return lower == QLatin1String("localhost") || lower.endsWith(QLatin1String(".localhost"));
}

} // namespace

HostBlock classifyAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) return urlFetchGuardIpv4(address.toIPv4Address());
    // An address that is neither IPv4 nor IPv6, a null one included, is blocked rather than let
    // through.
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return HostBlock::privateNetwork;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // Catches the unspecified address :: and the loopback address ::1, which differ in the last
    // byte.
    bool first15Zero = true;
    for (int i = 0; i < 15; ++i) first15Zero = first15Zero && bytes[i] == 0;
    if (first15Zero && (bytes[15] == 0 || bytes[15] == 1)) return HostBlock::loopback;
    bool first10Zero = true;
    for (int i = 0; i < 10; ++i) first10Zero = first10Zero && bytes[i] == 0;
    // Reads four bytes as an IPv4 address, flipping each with the mask. With 0xff a stored 0xf5
    // becomes 0x0a, so an inverted 10.x address is recognized as private.
    const auto ipv4At = [&bytes](int at, quint8 mask) {
        return quint32(bytes[at] ^ mask) << 24 | quint32(bytes[at + 1] ^ mask) << 16 | quint32(bytes[at + 2] ^ mask) << 8 |
               quint32(bytes[at + 3] ^ mask);
    };
    // An IPv4-mapped address gets the verdict of the IPv4 address in its last four bytes.
    if (first10Zero && bytes[10] == 0xff && bytes[11] == 0xff) return urlFetchGuardIpv4(ipv4At(12, 0));
    // 6to4 (2002::/16) relays to the IPv4 address after the prefix; Teredo (2001:0::/32) to its
    // server's address and its client's, stored inverted in the last four bytes.
    if (bytes[0] == 0x20 && bytes[1] == 0x02) return urlFetchGuardIpv4(ipv4At(2, 0));
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0 && bytes[3] == 0) {
        const HostBlock client = urlFetchGuardIpv4(ipv4At(12, 0xff));
        return client != HostBlock::none ? client : urlFetchGuardIpv4(ipv4At(4, 0));
    }
    if (bytes[0] == 0xfc || bytes[0] == 0xfd || bytes[0] == 0xff) return HostBlock::privateNetwork;
    // NAT64 addresses carry an IPv4 address the gateway would reach.
    static const Q_IPV6ADDR nat64{{0, 0x64, 0xff, 0x9b}};
    if (std::equal(bytes.c, bytes.c + 12, nat64.c)) return HostBlock::privateNetwork;
    // The mask keeps the top two bits of the second byte, covering 0x80 to 0xbf: 0x90 & 0xc0 is
    // 0x80 and matches.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return HostBlock::linkLocal;
    return HostBlock::none;
}

HostBlock classifyFetchHost(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return HostBlock::badScheme;
    if (urlFetchGuardLocalhostName(url.host())) return HostBlock::loopback;
    const QHostAddress literal = urlFetchGuardLiteral(url.host());
    // For a name, none means that nothing is known against it yet, as no lookup is made here.
    return literal.isNull() ? HostBlock::none : classifyAddress(literal);
}

FetchHostResolver systemFetchHostResolver()
{
    return [](QString host) -> Task<QList<QHostAddress>> {
        Completer<QList<QHostAddress>> done;
        // The lookup's receiver lives in the coroutine's frame. If the frame is destroyed while
        // waiting, Qt drops the callback. A failed lookup yields an empty list, not an exception.
        auto context = std::make_unique<QObject>();
        QHostInfo::lookupHost(host, context.get(), [done](const QHostInfo& info) mutable {
            done.complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
        });
        QList<QHostAddress> addresses = co_await done.future();
        co_return addresses;
    };
}

Task<CheckedFetchTarget> checkFetchTarget(QUrl url, FetchHostResolver resolver, FetchAddressPolicy policy)
{
    CheckedFetchTarget target;
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        target.block = HostBlock::badScheme;
        co_return target;
    }
    if (urlFetchGuardLocalhostName(url.host())) {
        target.block = HostBlock::loopback;
        co_return target;
    }
    // A literal address goes to the policy without a lookup.
    const QHostAddress literal = urlFetchGuardLiteral(url.host());
    if (!literal.isNull()) {
        target.block = policy(literal);
        if (target.block == HostBlock::none) target.address = literal;
        co_return target;
    }
    const QList<QHostAddress> answers = co_await resolver(url.host());
    // One blocked answer rejects the whole name, even if others are public, since a connection
    // could use any of them. With no answers, neither block nor address is set, so callers have to
    // check the address too.
    for (const QHostAddress& answer : answers) {
        const HostBlock block = policy(answer);
        if (block != HostBlock::none) {
            target.block = block;
            co_return target;
        }
    }
    if (!answers.isEmpty()) target.address = answers.first();
    co_return target;
}

QByteArray fetchHostHeader(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded);
    // An IPv6 host needs brackets, or its colons would run into the port. A default port is left
    // out: https with 443 sends the bare host, with 8443 it adds ":8443".
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = url.port();
    const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    if (port != -1 && port != defaultPort) host += QLatin1Char(':') + QString::number(port);
    return host.toUtf8();
}

// Puts the checked address into the URL so that no second lookup can return a different one.
// Redirects are off because their targets have not been checked. For https the peer name keeps
// certificate checks on the site's name and makes HttpExchange turn HTTP/2 off.
HttpRequestOptions pinnedFetchRequest(const QUrl& url, const QHostAddress& address)
{
    QUrl pinned = url;
    pinned.setHost(address.toString());
    HttpRequestOptions request = HttpRequestOptions::get(pinned.toString(QUrl::FullyEncoded));
    request.followRedirects = false;
    request.headers.set("Host", fetchHostHeader(url));
    if (url.scheme().toLower() == QLatin1String("https")) request.peerVerifyName = url.host();
    return request;
}

bool isPublicFetchAddress(const QHostAddress& address)
{
    return !address.isNull() && classifyAddress(address) == HostBlock::none;
}

bool isFetchableUrl(const QUrl& url)
{
    if (!url.isValid() || classifyFetchHost(url) != HostBlock::none) return false;
    // Trailing dots are removed before the name tests, so "localhost." is refused like
    // "localhost".
    QString host = url.host().toLower();
    while (host.endsWith(QLatin1Char('.'))) host.chop(1);
    if (host.isEmpty() || host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return false;
    if (!urlFetchGuardLiteral(host).isNull()) return true;
    // Shorthand IPv4 forms that resolvers accept are no names.
    const bool numeric = std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('x');
    });
    // One character outside digits, dots and x is enough to make the host a name.
    return !numeric;
}
