#pragma once
// Brings the user caches up to date after an agent's name or picture changed: the friends list
// reloads, and the agent's cached peer, timed profile and profile views are renewed.
//
//   refreshAgentUserCaches(scope, newAvatarUrl, newNickname, agent.userId);

#include <QString>

#include <optional>

class ProviderContainer;

// A null or empty nickname keeps the cached name; a null avatar URL keeps the cached one.
void refreshAgentUserCaches(ProviderContainer& scope, const std::optional<QString>& avatarUrl,
                            const std::optional<QString>& nickname, const QString& userId);
