/*
 * Keeps the published list of agent bindings in step with the store. The public operations wrap
 * their "Now" counterpart in serialized, which queues it on the chain. Each change copies the
 * published list, edits the copy, writes it to the store and only then publishes it. That order
 * relies on the chain: two changes running side by side would start from the same list, and the
 * later save would lose the earlier change.
 */
#include "app/features/local_agents/logic/local_agents_provider.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "platform/async/fire_and_forget.h"

// A disabled notifier starts with finished, empty data, because loadNow returns at once and would
// never end a loading state.
LocalAgentsNotifier::LocalAgentsNotifier(std::shared_ptr<LocalAgentStore> store, bool enabled)
    : StateNotifier(enabled ? AsyncValue<LocalAgentList>::loading() : AsyncValue<LocalAgentList>::data({})),
      store_(std::move(store)), enabled_(enabled)
{
}

LocalAgentList LocalAgentsNotifier::bindings() const
{
    const LocalAgentList* list = state().valueOrNull();
    return list ? *list : LocalAgentList();
}

std::optional<LocalAgentBinding> LocalAgentsNotifier::bindingForWorkdir(const QString& path) const
{
    for (const LocalAgentBinding& b : bindings())
        if (b.workdir == path) return b;
    return std::nullopt;
}

Task<void> LocalAgentsNotifier::serialized(std::function<Task<void>(LocalAgentsNotifier&)> op)
{
    // Captured by the queued step too, so the notifier lives until its turn has come.
    std::shared_ptr<LocalAgentsNotifier> self = shared_from_this();
    auto step = [self, op = std::move(op)]() -> Task<void> {
        // A notifier disposed while the operation waited writes nothing.
        if (self->disposed()) return []() -> Task<void> { co_return; }();
        return op(*self);
    };
    Task<void> queued = chain_.run(step);
    co_await queued;
}

Task<void> LocalAgentsNotifier::load()
{
    return serialized([](LocalAgentsNotifier& n) { return n.loadNow(); });
}

Task<void> LocalAgentsNotifier::add(LocalAgentBinding binding)
{
    return serialized([binding = std::move(binding)](LocalAgentsNotifier& n) { return n.addNow(binding); });
}

Task<void> LocalAgentsNotifier::replace(LocalAgentBinding binding)
{
    return serialized([binding = std::move(binding)](LocalAgentsNotifier& n) { return n.replaceNow(binding); });
}

Task<void> LocalAgentsNotifier::remove(QString agentId)
{
    return serialized([agentId = std::move(agentId)](LocalAgentsNotifier& n) { return n.removeNow(agentId); });
}

Task<void> LocalAgentsNotifier::loadNow()
{
    if (!enabled_) co_return;
    // A reload passes the current list along with the loading state; a first load has none to
    // pass.
    setState(AsyncValue<LocalAgentList>::loading(state().valueOrNull() ? std::optional(bindings()) : std::nullopt));
    LocalAgentList list = co_await store_->load();
    setState(AsyncValue<LocalAgentList>::data(std::move(list)));
}

Task<void> LocalAgentsNotifier::addNow(LocalAgentBinding binding)
{
    LocalAgentList next = bindings();
    next.push_back(std::move(binding));
    // Saved before publishing: if the save throws, the published list stays as it was and the next
    // operation starts from it.
    co_await store_->save(next);
    setState(AsyncValue<LocalAgentList>::data(std::move(next)));
}

Task<void> LocalAgentsNotifier::replaceNow(LocalAgentBinding binding)
{
    LocalAgentList next = bindings();
    bool replaced = false;
    // The loop does not stop at the first match, so every binding with this agent id is
    // overwritten.
    for (LocalAgentBinding& b : next) {
        if (b.agentId != binding.agentId) continue;
        b = binding;
        replaced = true;
    }
    // Without a match neither the store nor the state is touched.
    if (!replaced) co_return;
    co_await store_->save(next);
    setState(AsyncValue<LocalAgentList>::data(std::move(next)));
}

Task<void> LocalAgentsNotifier::removeNow(QString agentId)
{
    LocalAgentList next = bindings();
    next.removeIf([&](const LocalAgentBinding& b) { return b.agentId == agentId; });
    if (next.isEmpty()) co_await store_->deleteAll();
    else co_await store_->save(next);
    setState(AsyncValue<LocalAgentList>::data(std::move(next)));
}

const Provider<std::shared_ptr<LocalAgentStore>> localAgentStoreProvider{
    "localAgentStore", [](Ref& ref) { return std::make_shared<LocalAgentStore>(ref.watch(secureStoreProvider)); }};

const NotifierProvider<LocalAgentsNotifier> localAgentsProvider{"localAgents", [](Ref& ref) {
    const bool enabled = ref.watch(localAgentsEnabledProvider);
    auto notifier = std::make_shared<LocalAgentsNotifier>(ref.watch(localAgentStoreProvider), enabled);
    // Not awaited, since the builder has to return the notifier now; watchers see the loading
    // state until the list arrives.
    fireAndForget("local_agents.load", notifier->load());
    return notifier;
}};
