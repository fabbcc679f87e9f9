#pragma once
// A user's profile as far as it is known now, without waiting: the loaded profile, else the
// cached one; none for an empty id or a user never seen.

#include "app/core/models/user_profile.h"

#include <QString>

#include <optional>

class ProviderContainer;

std::optional<UserProfile> knownUserProfile(ProviderContainer& scope, const QString& userId);
