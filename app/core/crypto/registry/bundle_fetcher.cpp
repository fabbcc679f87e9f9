/*
 * Gets the key bundles of a user's devices over HTTP and remembers them per user for a limited
 * time. fetch() answers from the cache while the entry is fresh and otherwise sends a request,
 * checks the envelope and parses each device. hasAnyBundle() goes through fetch() and so fills the
 * same cache.
 */
#include "app/core/crypto/registry/bundle_fetcher.h"

#include "app/core/crypto/registry/key_requests.h"
#include "app/core/network/path_segment.h"
#include "platform/time/clock.h"

std::optional<QList<PrekeyBundle>> BundleFetcher::cached(const QString& userId) const
{
    const auto entry = cache_.find(userId);
    // An entry stored at 1,000 ms expires at 91,000: it is fresh at 90,999 and stale at 91,000. A
    // stale one stays in the map until it is replaced or invalidated.
    if (entry == cache_.end() || entry->second.expiresAtMs <= Clock::current().nowMs()) return std::nullopt;
    return entry->second.bundles;
}

Task<QList<PrekeyBundle>> BundleFetcher::fetch(QString userId)
{
    if (std::optional<QList<PrekeyBundle>> fresh = cached(userId)) co_return std::move(*fresh);

    HttpRequestOptions request = HttpRequestOptions::get("/users/" + encodePathSegment(userId) + "/keys/bundle");
    const HttpClientResponse response = co_await keyreq::sendWithin(http_, std::move(request), kTimeoutMs);
    const Json envelope = keyreq::envelopeOf(response);
    if (!keyreq::succeeded(envelope)) throw KeyServiceError(keyreq::failureText("bundle fetch failed: ", envelope));
    const Json& data = keyreq::dataOf(envelope);
    static const Json kNull;
    const Json* devices = json::find(data, "devices");
    QList<PrekeyBundle> bundles;
    for (const Json& item : json::asArray(devices ? *devices : kNull, "devices"))
        bundles.append(PrekeyBundle::parse(json::asObject(item, "devices")));

    // Reached only after every device has parsed, so one bad bundle stores nothing. The lifetime
    // counts from here, not from the sending, and an empty list is cached as well.
    cache_[userId] = CacheEntry{bundles, Clock::current().nowMs() + kCacheLifetimeMs};
    co_return bundles;
}

Task<bool> BundleFetcher::hasAnyBundle(QString userId)
{
    try {
        const QList<PrekeyBundle> bundles = co_await fetch(userId);
        co_return !bundles.isEmpty();
    } catch (const std::exception&) {
        co_return false;
    }
}
