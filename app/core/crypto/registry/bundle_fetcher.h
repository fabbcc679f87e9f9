#pragma once
// Fetches and caches the published key bundles of a user's devices (one per device), 90 s per
// user on the clock in force. Each instance has its own cache.
//
//   BundleFetcher fetcher(api.httpClient());
//   QList<PrekeyBundle> devices = co_await fetcher.fetch(peerId);

#include "app/core/crypto/registry/prekey_bundle.h"
#include "platform/async/task.h"

#include <QList>
#include <QString>

#include <map>
#include <optional>

class HttpClient;

class BundleFetcher {
public:
    static constexpr int64_t kTimeoutMs = 15'000;
    static constexpr int64_t kCacheLifetimeMs = 90'000;

    explicit BundleFetcher(HttpClient& http) : http_(http) {}

    // The user's bundles, possibly none. Transport errors, KeyRequestTimeout, KeyServiceError
    // ("bundle fetch failed: code=..."), ill-typed "data"/"devices" and BundleSchemaInvalid
    // propagate and leave the cache unchanged.
    Task<QList<PrekeyBundle>> fetch(QString userId);
    // The cached bundles while they are fresh, else none; asks nothing of the service. A send
    // takes these without starting a task for each lookup.
    std::optional<QList<PrekeyBundle>> cached(const QString& userId) const;
    // False on any failure.
    Task<bool> hasAnyBundle(QString userId);
    void invalidate(const QString& userId) { cache_.erase(userId); }
    void invalidateAll() { cache_.clear(); }

private:
    struct CacheEntry {
        QList<PrekeyBundle> bundles;
        int64_t expiresAtMs = 0;
    };

    HttpClient& http_;
    std::map<QString, CacheEntry> cache_;
};
