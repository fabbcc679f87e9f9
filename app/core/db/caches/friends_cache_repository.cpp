#include "app/core/db/caches/friends_cache_repository.h"

#include "platform/time/clock.h"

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
    auto rows = co_await TableRef<FriendsTable>(*db_).select();
    std::vector<Friendship> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(rowToFriendship(row));
    co_return out;
}

Task<void> FriendsCacheRepository::replaceAll(std::vector<Friendship> friends)
{
    const int64_t now = Clock::current().nowMs();
    std::vector<SqlStatement> inserts;
    inserts.reserve(friends.size());
    for (const Friendship& f : friends)
        inserts.push_back(TableRef<FriendsTable>(*db_).insertSql(friendshipToCompanion(f, now)));
    // Captured by reference: GCC 12 destroys a coroutine lambda's owning captures twice, and
    // this frame outlives the awaited transaction.
    auto body = [&inserts](Tx& tx) -> Task<void> {
        co_await TableRef<FriendsTable>(tx).deleteWhere(std::nullopt);
        if (!inserts.empty()) co_await tx.batch(std::move(inserts));
    };
    co_await db_->transaction(body);
}
