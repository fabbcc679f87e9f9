/*
 * Copies user profiles to and from their table, one row per user id. Unlike the friends list,
 * profiles are written and deleted one at a time, and only loading uses the shared helper.
 */
#include "app/core/db/caches/user_profile_cache_repository.h"

#include "app/core/db/caches/cache_table_ops.h"
#include "platform/time/clock.h"

UserProfilesCompanion UserProfileCacheRepository::profileToCompanion(const UserProfile& p)
{
    UserProfilesCompanion c;
    c.id = p.id;
    c.name = p.name;
    c.type = p.type;
    c.avatarUrl = p.avatarUrl;
    c.bio = p.bio;
    c.agentId = p.agentId;
    c.ownerId = p.ownerId;
    c.platform = p.platform;
    c.source = p.source;
    // Taken from the clock at conversion, so it is the time of the write and not of the profile's
    // last change; rowToProfile ignores it.
    c.cachedAt = Clock::current().nowMs();
    return c;
}

UserProfile UserProfileCacheRepository::rowToProfile(const UserProfileRow& row)
{
    UserProfile p;
    p.id = row.id;
    p.name = row.name;
    p.type = row.type;
    p.avatarUrl = row.avatarUrl;
    p.bio = row.bio;
    p.agentId = row.agentId;
    p.ownerId = row.ownerId;
    p.platform = row.platform;
    p.source = row.source;
    return p;
}

Task<std::vector<UserProfile>> UserProfileCacheRepository::loadAll()
{
    co_return co_await loadAllRows<UserProfilesTable>(*db_, rowToProfile);
}

Task<void> UserProfileCacheRepository::upsert(UserProfile profile)
{
    // A profile without an id is dropped silently, since all such profiles would otherwise share
    // one row under the empty key.
    if (profile.id.isEmpty()) co_return;
    co_await TableRef<UserProfilesTable>(*db_).insertOnConflictUpdate(profileToCompanion(profile));
}

Task<void> UserProfileCacheRepository::deleteById(QString userId)
{
    co_await TableRef<UserProfilesTable>(*db_).deleteWhere(UserProfilesTable::id.eq(userId));
}
