/*
 * Loads the user's agents into a state that is loading, data or failure. load() hands the work to
 * a static coroutine that owns the repository and holds the notifier weakly. An authentication
 * change replaces the notifier, and an answer to the old one's request can't reach the new one.
 */
#include "app/features/agents_cloud/logic/my_agents_notifier.h"

#include "app/core/providers/auth_provider.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "platform/async/fire_and_forget.h"

MyAgentsNotifier::MyAgentsNotifier(std::shared_ptr<AgentRepository> repository)
    : StateNotifier(AsyncValue<AgentList>::loading()), repository_(std::move(repository))
{
}

Task<void> MyAgentsNotifier::load()
{
    // Loading is shown again only when there is no list, as in a retry after a failure.
    if (!state().hasValue()) setState(AsyncValue<AgentList>::loading());
    auto task = run(weak_from_this(), repository_);
    co_await std::move(task);
}

Task<void> MyAgentsNotifier::run(std::weak_ptr<MyAgentsNotifier> weak, std::shared_ptr<AgentRepository> repository)
{
    std::optional<AgentList> list;
    std::exception_ptr failure;
    try {
        list = co_await repository->fetchAgents();
    } catch (...) {
        failure = std::current_exception();
    }
    std::shared_ptr<MyAgentsNotifier> self = weak.lock();
    if (!self) co_return;
    if (list) self->setState(AsyncValue<AgentList>::data(std::move(*list)));
    else self->setState(AsyncValue<AgentList>::failure(failure));
}

const NotifierProvider<MyAgentsNotifier> myAgentsProvider{"myAgents", [](Ref& ref) {
    std::shared_ptr<AgentRepository> repository = ref.watch(agentRepositoryProvider);
    const AuthState auth = ref.watch(authProvider);
    auto notifier = std::make_shared<MyAgentsNotifier>(std::move(repository));
    // While signed out no load starts here, and the new notifier stays in its loading state.
    if (auth.isAuthenticated) fireAndForget("agents.myAgents.load", notifier->load());
    return notifier;
}};
