/*
 * Supplies the lookups of one-to-one conversations as coroutines over the agent and profile
 * repositories. The container's address is captured when the services are built, and each lookup
 * reads its repository from it when it runs. The container must therefore outlive the services.
 */
#include "app/bindings/direct_chat_bindings.h"

#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/profile/data/profile_repository.h"

ProviderOverride directChatServicesBinding()
{
    return directChatServicesProvider.overrideWith([](Ref& ref) {
        // Each call takes the repository current then, so a new sign-in's client is used.
        ProviderContainer* scope = &ref.container();
        DirectChatServices services;
        services.agentUserId = [scope](QString agentId) -> Task<std::optional<QString>> {
            auto agents = scope->read(agentRepositoryProvider);
            const std::optional<AgentInfo> agent = co_await agents->getAgent(agentId);
            // An unknown agent and an agent with no user id give the same nullopt, so callers have
            // one case to test.
            if (!agent || agent->userId.isEmpty()) co_return std::nullopt;
            co_return agent->userId;
        };
        services.findDirectConversationId = [scope](QString peerId) -> Task<std::optional<QString>> {
            auto profiles = scope->read(profileRepositoryProvider);
            co_return co_await profiles->findDirectConversationId(peerId);
        };
        // Unlike the find call, this returns a plain id: the result type has no separate case for
        // a conversation that does not exist.
        services.ensureDirectConversation = [scope](QString peerId) -> Task<QString> {
            auto profiles = scope->read(profileRepositoryProvider);
            co_return co_await profiles->ensureDirectConversation(peerId);
        };
        services.ensureSelfConversation = [scope]() -> Task<QString> {
            auto profiles = scope->read(profileRepositoryProvider);
            co_return co_await profiles->ensureSelfConversation();
        };
        return services;
    });
}
