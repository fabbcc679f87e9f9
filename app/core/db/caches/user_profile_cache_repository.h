#pragma once
// Profiles looked up before, mirrored in `user_profiles` one row at a time, so that names,
// avatars and agent owners show at start-up.

#include "app/core/db/caches/repository_provider.h"
#include "app/core/models/user_profile.h"

#include <vector>

class UserProfileCacheRepository {
public:
    explicit UserProfileCacheRepository(SqlExecutor& db) : db_(&db) {}

    // thirdPartyAgentId is not stored and comes back empty.
    Task<std::vector<UserProfile>> loadAll();
    // Nothing for an empty id; otherwise every stored column is overwritten.
    Task<void> upsert(UserProfile profile);
    Task<void> deleteById(QString userId);

private:
    static UserProfilesCompanion profileToCompanion(const UserProfile& p);
    static UserProfile rowToProfile(const UserProfileRow& row);

    SqlExecutor* db_;
};

inline const Provider<std::shared_ptr<UserProfileCacheRepository>> userProfileCacheRepositoryProvider{
    "userProfileCacheRepository",
    [](Ref& ref) { return repositoryOverOpenDatabase<UserProfileCacheRepository>(ref); }};
