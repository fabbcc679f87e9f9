#pragma once
// Names and avatars of other users for every screen: one in-memory cache backed by the
// profile table of the per-user database, filled from the service with at most six user
// requests in flight and one request per user.
//
//   SessionPeer peer = co_await scope.read(userCacheProvider)->getOrFetch(userId);
//   AsyncValue<UserProfile> p = scope.read(userProfileProvider(userId));

#include "app/core/db/caches/user_profile_cache_repository.h"
#include "app/core/models/user_profile.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ApiClient;

struct TimedProfile {
    int64_t atMs = 0;
    UserProfile profile;
    bool operator==(const TimedProfile&) const = default;
};

class UserCache : public std::enable_shared_from_this<UserCache> {
public:
    static constexpr int kMaxRequestsInFlight = 6;
    static constexpr int64_t kFreshMs = 60'000;

    // Starts hydrating from the repository (when there is one) without waiting.
    static std::shared_ptr<UserCache> create(std::shared_ptr<ApiClient> api,
                                             std::shared_ptr<UserProfileCacheRepository> repository);

    std::optional<SessionPeer> peek(const QString& userId) const;
    void put(const QString& userId, SessionPeer peer);
    // Cached, or the fetch already running for the id, or a new fetch.
    Task<SessionPeer> getOrFetch(QString userId);

    std::optional<TimedProfile> freshProfile(const QString& userId) const;
    std::optional<TimedProfile> peekProfile(const QString& userId) const;
    void putProfile(const QString& userId, UserProfile profile);
    void expireProfile(const QString& userId);
    void invalidate(const QString& userId);
    // The repository and the fetches in flight are left alone.
    void clear();

    // Runs op when fewer than six user requests are in flight; a released waiter does not
    // look at the count again.
    Task<Json> gateUserFetch(std::function<Task<Json>()> op);

    int requestsInFlight() const { return inFlight_; }

private:
    UserCache(std::shared_ptr<ApiClient> api, std::shared_ptr<UserProfileCacheRepository> repository);
    static Task<void> hydrate(std::weak_ptr<UserCache> weak, std::shared_ptr<UserProfileCacheRepository> repository);
    static Task<void> runFetch(std::shared_ptr<UserCache> self, QString userId, Completer<SessionPeer> done);
    void writeThrough(const QString& userId);

    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<UserProfileCacheRepository> repository_;
    QHash<QString, SessionPeer> peers_;
    QHash<QString, Completer<SessionPeer>> inFlightFetches_;
    QHash<QString, TimedProfile> profiles_;
    int inFlight_ = 0;
    std::deque<Completer<void>> waiters_;
};

// Rebuilt, empty and hydrated again, whenever the profile repository comes or goes.
extern const Provider<std::shared_ptr<UserCache>> userCacheProvider;
extern const FutureProviderFamily<SessionPeer, QString> userPeerProvider;
extern const FutureProviderFamily<UserProfile, QString> userProfileProvider;
// True when the service answered the profile fetch with "not found" (a deleted account).
extern const ProviderFamily<bool, QString> userGoneProvider;

struct ProfileDisplay {
    QString name;
    QString avatarUrl;
    bool isAgent = false;
    bool operator==(const ProfileDisplay&) const = default;
};
// The loaded profile, else the cached peer; watches the profile of the id.
ProfileDisplay watchProfileDisplay(const Ref& ref, const QString& userId);
extern const ProviderFamily<ProfileDisplay, QString> profileDisplayProvider;
