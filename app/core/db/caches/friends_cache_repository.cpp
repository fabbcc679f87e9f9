/*
 * Copies friendships field by field to and from rows of `friends`, and leaves the loading and the
 * full replacement to the shared table helpers. A new field has to be added to both converters, or
 * it is lost on the way through the table.
 */
#include "app/core/db/caches/friends_cache_repository.h"

#include "app/core/db/caches/cache_table_ops.h"

FriendsCompanion FriendsCacheRepository::friendshipToCompanion(const Friendship& f, int64_t writtenAtMs)
{
    FriendsCompanion c;
    c.friendId = f.id;
    c.friendName = f.name;
    c.friendAvatarUrl = f.avatarUrl;
    c.friendType = f.type;
    c.friendBio = f.bio;
    c.friendStatus = f.status;
    c.ownerId = f.ownerId;
    c.remark = f.remark;
    // Only written: rowToFriendship does not read it back, so the model carries no cache time.
    c.cachedAt = writtenAtMs;
    return c;
}

Friendship FriendsCacheRepository::rowToFriendship(const FriendRow& row)
{
    Friendship f;
    f.id = row.friendId;
    f.name = row.friendName;
    f.avatarUrl = row.friendAvatarUrl;
    f.type = row.friendType;
    f.bio = row.friendBio;
    f.status = row.friendStatus;
    f.ownerId = row.ownerId;
    f.remark = row.remark;
    return f;
}

Task<std::vector<Friendship>> FriendsCacheRepository::loadAll()
{
    co_return co_await loadAllRows<FriendsTable>(*db_, rowToFriendship);
}

Task<void> FriendsCacheRepository::replaceAll(std::vector<Friendship> friends)
{
    co_await replaceAllRecords<FriendsTable>(*db_, friends, friendshipToCompanion);
}
