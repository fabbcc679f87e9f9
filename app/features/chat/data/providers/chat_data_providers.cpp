/*
 * Supplies the conversation engine's repositories and two lists fetched by chat id. A repository
 * provider watches apiClientProvider and passes the client to repositoryOverClient, so a changed
 * client gives a new repository, and that change runs on to the list family watching it. The three
 * conversation-preference providers build the same class and differ only in the path they pass.
 */
#include "app/features/chat/data/providers/chat_data_providers.h"

const Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider{
    "chatRepository", [](Ref& ref) { return repositoryOverClient<ChatRepository>(ref.watch(apiClientProvider)); }};

const Provider<std::shared_ptr<GroupRepository>> groupRepositoryProvider{
    "groupRepository", [](Ref& ref) { return repositoryOverClient<GroupRepository>(ref.watch(apiClientProvider)); }};

const Provider<std::shared_ptr<AgentGroupSettingsRepository>> agentGroupSettingsRepositoryProvider{
    "agentGroupSettingsRepository",
    [](Ref& ref) { return repositoryOverClient<AgentGroupSettingsRepository>(ref.watch(apiClientProvider)); }};

// Pinned, muted and hidden have the same type, so the compiler cannot catch a mixed-up path: a
// wrong constant here would sync one set into another.
const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convPinnedSyncRepositoryProvider{
    "convPinnedSyncRepository", [](Ref& ref) {
        return repositoryOverClient<ConvPrefsSyncRepository>(ref.watch(apiClientProvider),
                                                             QString::fromLatin1(ConvPrefsSyncRepository::kPinnedPath));
    }};
const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convMutedSyncRepositoryProvider{
    "convMutedSyncRepository", [](Ref& ref) {
        return repositoryOverClient<ConvPrefsSyncRepository>(ref.watch(apiClientProvider),
                                                             QString::fromLatin1(ConvPrefsSyncRepository::kMutedPath));
    }};
const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convHiddenSyncRepositoryProvider{
    "convHiddenSyncRepository", [](Ref& ref) {
        return repositoryOverClient<ConvPrefsSyncRepository>(ref.watch(apiClientProvider),
                                                             QString::fromLatin1(ConvPrefsSyncRepository::kHiddenPath));
    }};

const FutureProviderFamily<std::vector<GroupAnnouncement>, QString> groupAnnouncementsProvider{
    "groupAnnouncements",
    [](Ref& ref, QString chatId) -> Task<std::vector<GroupAnnouncement>> {
        // The coroutine's own shared_ptr keeps the repository, and through it the client, alive
        // across the await, even if the provider is rebuilt or released meanwhile.
        std::shared_ptr<GroupRepository> groups = ref.watch(groupRepositoryProvider);
        co_return co_await groups->listAnnouncements(std::move(chatId));
    },
    Lifetime::autoDispose};

const FutureProviderFamily<std::vector<OwnerAgentSettings>, QString> agentGroupSettingsProvider{
    "agentGroupSettings",
    [](Ref& ref, QString chatId) -> Task<std::vector<OwnerAgentSettings>> {
        // Held for the whole await for the same reason as in groupAnnouncementsProvider; calling
        // through a temporary or a reference would lose that hold.
        std::shared_ptr<AgentGroupSettingsRepository> repo = ref.watch(agentGroupSettingsRepositoryProvider);
        co_return co_await repo->listForGroup(std::move(chatId));
    },
    Lifetime::autoDispose};
