#pragma once
// The friends list mirrored in `friends`: a snapshot of the service's last answer, only ever
// replaced as a whole.

#include "app/core/db/caches/repository_provider.h"
#include "app/core/models/friendship.h"

#include <vector>

class FriendsCacheRepository {
public:
    explicit FriendsCacheRepository(SqlExecutor& db) : db_(&db) {}

    // In the order of the last replaceAll.
    Task<std::vector<Friendship>> loadAll();
    // Atomically; an empty list (the service lists no friends) empties the table.
    Task<void> replaceAll(std::vector<Friendship> friends);

private:
    static FriendsCompanion friendshipToCompanion(const Friendship& f, int64_t writtenAtMs);
    static Friendship rowToFriendship(const FriendRow& row);

    SqlExecutor* db_;
};

inline const Provider<std::shared_ptr<FriendsCacheRepository>> friendsCacheRepositoryProvider{
    "friendsCacheRepository", [](Ref& ref) { return repositoryOverOpenDatabase<FriendsCacheRepository>(ref); }};
