#pragma once
// The REST repositories of the conversation engine, built on the session's client (watched,
// so a new session gets new repositories), and the group lists screens watch.
//
//   auto groups = ref.watch(groupRepositoryProvider);
//   AsyncValue<std::vector<GroupAnnouncement>> v = scope.read(groupAnnouncementsProvider(chatId));

#include "app/core/providers/api_client_provider.h"
#include "app/features/chat/data/agent_group_settings_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/features/chat/data/group_repository.h"

#include <memory>
#include <vector>

// A repository over the client that keeps the client alive as long as it is held.
template <typename Repository, typename... Args>
std::shared_ptr<Repository> repositoryOverClient(std::shared_ptr<ApiClient> api, Args&&... args)
{
    struct Holder {
        std::shared_ptr<ApiClient> api;
        Repository repository;
    };
    auto holder = std::shared_ptr<Holder>(new Holder{api, Repository(*api, std::forward<Args>(args)...)});
    return std::shared_ptr<Repository>(holder, &holder->repository);
}

extern const Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider;
extern const Provider<std::shared_ptr<GroupRepository>> groupRepositoryProvider;
extern const Provider<std::shared_ptr<AgentGroupSettingsRepository>> agentGroupSettingsRepositoryProvider;
// The pinned, muted and hidden sets on the service.
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convPinnedSyncRepositoryProvider;
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convMutedSyncRepositoryProvider;
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convHiddenSyncRepositoryProvider;

// A group's announcements; released when no screen watches them.
extern const FutureProviderFamily<std::vector<GroupAnnouncement>, QString> groupAnnouncementsProvider;
// The user's agents in a group with their settings there; released when unwatched.
extern const FutureProviderFamily<std::vector<OwnerAgentSettings>, QString> agentGroupSettingsProvider;
