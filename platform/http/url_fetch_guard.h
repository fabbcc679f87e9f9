#pragma once
// Keeps outside reads off this machine and its network: only http and https, and never a
// loopback, private or link-local address, whether written in the address or answered by the
// name lookup. The caller connects to the address that was checked, so a lookup that changes
// its answer between the check and the connection cannot reach the local network.
//
//   CheckedFetchTarget target = co_await checkFetchTarget(url, systemFetchHostResolver(),
//                                                         classifyAddress);
//   if (target.block != HostBlock::none) refuse();
//   else connect to target.address, with url.host() as Host and TLS name.

#include "platform/async/task.h"
#include "platform/http/http_types.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

enum class HostBlock { none, badScheme, loopback, privateNetwork, linkLocal };

// By the raw bytes of the address; an address of no known length is privateNetwork.
HostBlock classifyAddress(const QHostAddress& address);
// By the address as written: scheme, "localhost" names and literal addresses (names pass).
HostBlock classifyFetchHost(const QUrl& url);

// The addresses a host name stands for; empty when it has none.
using FetchHostResolver = std::function<Task<QList<QHostAddress>>(QString host)>;
// Which addresses may be reached; classifyAddress outside tests.
using FetchAddressPolicy = std::function<HostBlock(const QHostAddress& address)>;

FetchHostResolver systemFetchHostResolver();

struct CheckedFetchTarget {
    HostBlock block = HostBlock::none;
    // The address to connect to; null when the name has no address (and block is none).
    QHostAddress address;
};

// Checks the address as written, then every address its host resolves to; the first answer
// is the one to connect to.
Task<CheckedFetchTarget> checkFetchTarget(QUrl url, FetchHostResolver resolver, FetchAddressPolicy policy);

// A GET of url sent to the checked address itself: the URL names the address, the site's name
// travels in the Host header and is the name its TLS certificate is checked against. Send it
// without redirects and without a proxy, which would look the name up anew.
HttpRequestOptions pinnedFetchRequest(const QUrl& url, const QHostAddress& address);
// The Host header of an address as the site knows it: its name, and the port unless default.
QByteArray fetchHostHeader(const QUrl& url);

// True for an address classifyAddress lets through (a null address is never public).
bool isPublicFetchAddress(const QHostAddress& address);
// True when url is http(s) with a host that classifyFetchHost lets through and that is not a
// shorthand IPv4 form ("127.1", "2130706433") a resolver would take for an address. Names are
// judged as written; a fetcher that resolves them checks the address it connects to.
bool isFetchableUrl(const QUrl& url);
