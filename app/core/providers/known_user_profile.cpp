#include "app/core/providers/known_user_profile.h"

#include "app/core/providers/user_cache.h"
#include "platform/state/state.h"

std::optional<UserProfile> knownUserProfile(ProviderContainer& scope, const QString& userId)
{
    if (userId.isEmpty()) return std::nullopt;
    // The read value is held: a pointer into a temporary would dangle.
    const AsyncValue<UserProfile> loaded = scope.read(userProfileProvider(userId));
    if (const UserProfile* p = loaded.valueOrNull()) return *p;
    if (const auto timed = scope.read(userCacheProvider)->peekProfile(userId)) return timed->profile;
    return std::nullopt;
}
