/*
 * Serves user names, avatars and profiles from two in-memory maps: peers_ for the short form,
 * which does not expire, and profiles_ for full profiles with the time they were stored. Creation
 * loads the repository's rows in the background, and later puts are written back by detached tasks
 * that only log their errors. Peer lookups share a running fetch per id, and both peer and profile
 * requests pass through one gate that limits how many run together. The providers at the end build
 * on this: profiles are fetched when no fresh one is cached, and display data falls back to the
 * cached peer.
 */
#include "app/core/providers/user_cache.h"

#include "app/core/models/wire_json.h"
#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/log/logger.h"
#include "platform/time/clock.h"

#include <utility>

namespace {

void logWithStack(const QString& line, const std::exception_ptr& error)
{
    debugPrint(line + QString::fromStdString(errorText(error)));
}

// The key stands in for an empty id, so a cached peer carries the id it is stored under.
SessionPeer peerFromProfile(const QString& key, const UserProfile& p)
{
    return SessionPeer{p.id.isEmpty() ? key : p.id, p.name, p.avatarUrl, p.type};
}

// The reverse of peerFromProfile(), used to persist a user known only as a peer; fields a peer
// does not have keep their UserProfile defaults.
UserProfile profileFromPeer(const QString& key, const SessionPeer& peer)
{
    UserProfile p;
    p.id = peer.id.isEmpty() ? key : peer.id;
    p.name = peer.name;
    p.type = peer.type;
    p.avatarUrl = peer.avatarUrl;
    p.source = QStringLiteral("self");
    return p;
}

SessionPeer peerFromResponse(const QString& requestedId, const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    // An answer without a "data" object is read as an empty one, which still yields a peer with
    // the requested id and the type "human".
    const Json object = data && data->is_object() ? *data : Json::object();
    SessionPeer peer;
    peer.id = wire::optAnyText(object, "id").value_or(requestedId);
    peer.name = profileDisplayName(object);
    peer.avatarUrl = wire::text(object, "avatar_url");
    peer.type = wire::text(object, "type", QStringLiteral("human"));
    return peer;
}

Task<void> upsertDetached(std::shared_ptr<UserProfileCacheRepository> repository, UserProfile profile, QString userId)
{
    // The parameters are held by value, so the write does not depend on the cache still existing.
    // A failure leaves the in-memory entry as it is.
    try {
        co_await repository->upsert(std::move(profile));
    } catch (...) {
        logWithStack(QStringLiteral("[user_cache] persist failed for ") + userId + QStringLiteral(": "),
                     std::current_exception());
    }
}

Task<void> deleteDetached(std::shared_ptr<UserProfileCacheRepository> repository, QString userId)
{
    try {
        co_await repository->deleteById(userId);
    } catch (...) {
        logWithStack(QStringLiteral("[user_cache] delete failed for ") + userId + QStringLiteral(": "),
                     std::current_exception());
    }
}

// Detached tasks free themselves when they end.
void detach(Task<void> task) { (void)task; }

} // namespace

UserCache::UserCache(std::shared_ptr<ApiClient> api, std::shared_ptr<UserProfileCacheRepository> repository)
    : api_(std::move(api)), repository_(std::move(repository))
{
}

std::shared_ptr<UserCache> UserCache::create(std::shared_ptr<ApiClient> api,
                                             std::shared_ptr<UserProfileCacheRepository> repository)
{
    // The constructor is private, which rules out make_shared. Going through here ensures a
    // shared_ptr owns the cache, as shared_from_this() in getOrFetch() requires.
    std::shared_ptr<UserCache> cache(new UserCache(std::move(api), repository));
    if (repository) detach(hydrate(cache, repository));
    return cache;
}

// Holds only a weak pointer while loading, so a slow read does not keep a dropped cache alive.
Task<void> UserCache::hydrate(std::weak_ptr<UserCache> weak, std::shared_ptr<UserProfileCacheRepository> repository)
{
    try {
        const std::vector<UserProfile> stored = co_await repository->loadAll();
        std::shared_ptr<UserCache> self = weak.lock();
        if (!self) co_return;
        for (const UserProfile& p : stored) {
            if (p.id.isEmpty()) continue;
            // Entries put while the rows were loading are newer than the rows, so existing ones
            // are not overwritten.
            if (!self->peers_.contains(p.id)) self->peers_.insert(p.id, peerFromProfile(p.id, p));
            // Stamped at the epoch: visible at once, never fresh.
            if (!self->profiles_.contains(p.id)) self->profiles_.insert(p.id, TimedProfile{0, p});
        }
    } catch (...) {
        logWithStack(QStringLiteral("[user_cache] hydrate failed: "), std::current_exception());
    }
}

std::optional<SessionPeer> UserCache::peek(const QString& userId) const
{
    auto it = peers_.constFind(userId);
    if (it == peers_.constEnd()) return std::nullopt;
    return *it;
}

void UserCache::put(const QString& userId, SessionPeer peer)
{
    peers_.insert(userId, std::move(peer));
    writeThrough(userId);
}

// A cached peer is returned whatever its age. Otherwise callers asking for the same id during a
// fetch all wait on one Completer and get the same peer or the same error.
Task<SessionPeer> UserCache::getOrFetch(QString userId)
{
    if (std::optional<SessionPeer> cached = peek(userId)) co_return SessionPeer(*cached);
    auto running = inFlightFetches_.constFind(userId);
    if (running != inFlightFetches_.constEnd()) {
        // Copied out of the hash before the await, since the entry is removed when the fetch ends
        // and the iterator would no longer be valid.
        Completer<SessionPeer> shared = *running;
        co_return co_await shared.future();
    }
    Completer<SessionPeer> done;
    // Registered before the fetch starts: runFetch() removes the entry at its end, and in the
    // other order a fetch that ended at once would leave a finished entry behind.
    inFlightFetches_.insert(userId, done);
    detach(runFetch(shared_from_this(), userId, done));
    co_return co_await done.future();
}

// Owns the cache through self until the fetch has ended, so waiters get their answer even if
// everyone else has let go of it.
Task<void> UserCache::runFetch(std::shared_ptr<UserCache> self, QString userId, Completer<SessionPeer> done)
{
    std::shared_ptr<ApiClient> api = self->api_;
    const QString path = QStringLiteral("/users/") + encodePathSegment(userId);
    std::exception_ptr failure;
    std::optional<SessionPeer> peer;
    try {
        // Named: GCC 12 may destroy a temporary std::function inside a co_await twice.
        Task<Json> gated = self->gateUserFetch([api, path]() { return api->get(path); });
        const Json envelope = co_await gated;
        peer = peerFromResponse(userId, envelope);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before the waiters are told, on success and failure alike, so a caller retrying
    // after an error starts a new request instead of joining the finished one.
    self->inFlightFetches_.remove(userId);
    if (failure) {
        done.completeError(failure);
        co_return;
    }
    // Stored before completing, so a resumed waiter already finds the peer through peek().
    self->put(userId, *peer);
    done.complete(*peer);
}

// Waiters are released in the order they came, one for each request that ends. With six running, a
// seventh call waits; when one ends the count drops to 5 and the seventh raises it to 6 again. op
// is a by-value parameter, so its captures last as long as this coroutine.
Task<Json> UserCache::gateUserFetch(std::function<Task<Json>()> op)
{
    if (inFlight_ >= kMaxRequestsInFlight) {
        Completer<void> turn;
        waiters_.push_back(turn);
        co_await turn.future();
    }
    ++inFlight_;
    std::exception_ptr failure;
    std::optional<Json> result;
    try {
        result = co_await op();
    } catch (...) {
        // Kept and rethrown only after the slot is given back; leaving early would lower the limit
        // for good and strand a waiter.
        failure = std::current_exception();
    }
    --inFlight_;
    if (!waiters_.empty()) {
        Completer<void> next = waiters_.front();
        waiters_.pop_front();
        next.complete();
    }
    if (failure) std::rethrow_exception(failure);
    co_return Json(*result);
}

std::optional<TimedProfile> UserCache::freshProfile(const QString& userId) const
{
    std::optional<TimedProfile> p = peekProfile(userId);
    // The limit itself counts as stale: a profile stored at 100000 ms is fresh up to 159999 and
    // not at 160000.
    if (!p || Clock::current().nowMs() - p->atMs >= kFreshMs) return std::nullopt;
    return p;
}

std::optional<TimedProfile> UserCache::peekProfile(const QString& userId) const
{
    auto it = profiles_.constFind(userId);
    if (it == profiles_.constEnd()) return std::nullopt;
    return *it;
}

void UserCache::putProfile(const QString& userId, UserProfile profile)
{
    // The peer is updated too, so both maps agree. This has to come first, because the next line
    // moves the profile away.
    peers_.insert(userId, peerFromProfile(userId, profile));
    profiles_.insert(userId, TimedProfile{Clock::current().nowMs(), std::move(profile)});
    writeThrough(userId);
}

// Leaves the peer in place, so name and avatar can still be shown while the next profile request
// goes to the service.
void UserCache::expireProfile(const QString& userId) { profiles_.remove(userId); }

void UserCache::invalidate(const QString& userId)
{
    peers_.remove(userId);
    profiles_.remove(userId);
    // The stored row must go as well, or the next cache would load the user back from it.
    if (repository_) detach(deleteDetached(repository_, userId));
}

void UserCache::clear()
{
    peers_.clear();
    profiles_.clear();
}

// Writes the full profile when one is cached and builds a row from the peer only when none is, so
// a known profile is not reduced to the peer's few fields.
void UserCache::writeThrough(const QString& userId)
{
    if (!repository_) return;
    if (auto timed = profiles_.constFind(userId); timed != profiles_.constEnd()) {
        detach(upsertDetached(repository_, timed->profile, userId));
        return;
    }
    if (auto peer = peers_.constFind(userId); peer != peers_.constEnd())
        detach(upsertDetached(repository_, profileFromPeer(userId, *peer), userId));
}

const Provider<std::shared_ptr<UserCache>> userCacheProvider{"userCache", [](Ref& ref) {
    return UserCache::create(ref.watch(apiClientProvider), ref.watch(userProfileCacheRepositoryProvider));
}};

const FutureProviderFamily<SessionPeer, QString> userPeerProvider{
    "userPeer", [](Ref& ref, const QString& userId) -> Task<SessionPeer> {
        std::shared_ptr<UserCache> cache = ref.watch(userCacheProvider);
        co_return co_await cache->getOrFetch(userId);
    }};

// A fresh cached profile is returned without a request. A fetch takes a slot in the shared gate
// but does not join a getOrFetch() already running for the id; its result is cached, so a rebuild
// within a minute needs no request.
const FutureProviderFamily<UserProfile, QString> userProfileProvider{
    "userProfile",
    [](Ref& ref, const QString& userId) -> Task<UserProfile> {
        std::shared_ptr<UserCache> cache = ref.read(userCacheProvider);
        if (std::optional<TimedProfile> fresh = cache->freshProfile(userId)) co_return UserProfile(fresh->profile);
        std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
        const QString path = QStringLiteral("/users/") + encodePathSegment(userId);
        // A named task for the same reason as in runFetch().
        Task<Json> gated = cache->gateUserFetch([api, path]() { return api->get(path); });
        const Json envelope = co_await gated;
        const Json* data = json::find(envelope, "data");
        UserProfile profile = UserProfile::fromJson(data ? *data : Json::object());
        cache->putProfile(userId, profile);
        co_return profile;
    },
    Lifetime::autoDispose};

const ProviderFamily<bool, QString> userGoneProvider{
    "userGone",
    [](Ref& ref, const QString& userId) {
        if (userId.isEmpty()) return false;
        const AsyncValue<UserProfile> profile = ref.watch(userProfileProvider(userId));
        // Loading and errors other than "not found", such as a lost connection, do not count as
        // gone.
        if (profile.isLoading() || !profile.hasError()) return false;
        return isNotFoundAnswer(profile.error());
    },
    Lifetime::autoDispose};

ProfileDisplay watchProfileDisplay(const Ref& ref, const QString& userId)
{
    if (userId.isEmpty()) return {};
    const AsyncValue<UserProfile> profile = ref.watch(userProfileProvider(userId));
    // While the profile is reloading or has failed, the cached peer below is used instead.
    if (const UserProfile* p = profile.valueOrNull(); p && !profile.isLoading() && !profile.hasError())
        return {p->name, p->avatarUrl, p->type == u"agent"};
    // Only read, so a change in the cache alone does not trigger a rebuild; the watched profile
    // does.
    const std::optional<SessionPeer> peer = ref.read(userCacheProvider)->peek(userId);
    if (!peer) return {};
    return {peer->name, peer->avatarUrl, peer->type == u"agent"};
}

const ProviderFamily<ProfileDisplay, QString> profileDisplayProvider{
    "profileDisplay", [](Ref& ref, const QString& userId) { return watchProfileDisplay(ref, userId); },
    Lifetime::autoDispose};
