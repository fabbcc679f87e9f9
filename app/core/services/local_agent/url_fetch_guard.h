#pragma once
// Which outside URLs a local agent may fetch on its own: attachment links and page reads come
// from chat messages and tool arguments, so a link must not reach this computer, the local
// network or a cloud metadata address. One check for every fetcher of the local agents.

#include <QHostAddress>
#include <QUrl>

// True for an address outside loopback, private, link-local, unique-local, carrier-grade NAT,
// multicast and the unspecified ranges (IPv4-mapped IPv6 addresses are judged as IPv4).
bool isPublicFetchAddress(const QHostAddress& address);

// True when url is http(s) with a host that is neither "localhost" (nor a name under it) nor an
// address that isPublicFetchAddress refuses. Names are judged as written; a fetcher that resolves
// them checks the address it connects to with isPublicFetchAddress.
bool isFetchableUrl(const QUrl& url);
