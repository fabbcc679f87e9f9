/*
 * Starts a friends reload whatever the user id, then renews the one user's cached data if the id
 * is known. The peer is written to the cache before the providers are invalidated, so a rebuild
 * that reads the cache finds the new values.
 */
#include "app/features/agents_cloud/logic/agent_profile_refresh.h"

#include "app/core/providers/user_cache.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "platform/async/fire_and_forget.h"
#include "platform/state/state.h"

void refreshAgentUserCaches(ProviderContainer& scope, const std::optional<QString>& avatarUrl,
                            const std::optional<QString>& nickname, const QString& userId)
{
    fireAndForget("agents.profileRefresh.friends", scope.read(friendsProvider.notifier)->load());
    if (userId.isEmpty()) return;
    std::shared_ptr<UserCache> cache = scope.read(userCacheProvider);
    const std::optional<SessionPeer> cached = cache->peek(userId);
    SessionPeer peer;
    peer.id = userId;
    peer.name = nickname && !nickname->isEmpty() ? *nickname : cached ? cached->name : QString();
    // An empty URL that is present is taken as it is and clears the picture, unlike an empty
    // nickname, which keeps the old name.
    peer.avatarUrl = avatarUrl ? *avatarUrl : cached ? cached->avatarUrl : QString();
    peer.type = cached ? cached->type : QStringLiteral("agent");
    cache->put(userId, std::move(peer));
    cache->expireProfile(userId);
    scope.invalidate(userProfileProvider(userId));
    scope.invalidate(userPeerProvider(userId));
}
