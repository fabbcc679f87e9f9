/*
 * Keeps a published snapshot of the configured model services and what each has used today.
 * Changes go to the store first, then refresh reads everything back and replaces the state in one
 * step. If the store throws, the exception leaves the method before the state is set, and the
 * previous snapshot stays.
 */
#include "app/features/local_agents/logic/api_service_provider.h"

#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

ApiUsageDay ApiServiceState::usageFor(const QString& serviceId) const
{
    const ApiUsageDay* day = usage.find(serviceId);
    return day ? *day : ApiUsageDay{};
}

ApiServiceNotifier::ApiServiceNotifier(std::shared_ptr<ApiServiceStore> store)
    : StateNotifier(ApiServiceState{}), store_(std::move(store))
{
}

Task<void> ApiServiceNotifier::refresh()
{
    std::shared_ptr<ApiServiceStore> store = store_;
    ApiServiceState next;
    next.configs = co_await store->readAll();
    const QString today = ApiUsageDay::todayKey(Clock::current().now());
    for (const auto& [id, config] : next.configs.entries()) {
        // Each configured service gets a record, so usageFor falls back to its zero record only
        // for ids that are not in the snapshot.
        ApiUsageDay day = co_await store->usage(id);
        // A record of an earlier day counts as nothing used today.
        if (day.date != today) day = ApiUsageDay{today, 0, 0};
        next.usage.put(id, day);
    }
    setState(std::move(next));
}

Task<void> ApiServiceNotifier::save(QString serviceId, ApiServiceConfig config)
{
    co_await store_->write(serviceId, std::move(config));
    co_await refresh();
}

Task<void> ApiServiceNotifier::update(QString serviceId, std::optional<QString> displayName,
                                      std::optional<int64_t> dailyTokenCap)
{
    const ApiServiceConfig* current = state().configs.find(serviceId);
    if (!current) co_return;
    // A copy is needed: current points into the state, which the refresh inside save replaces.
    ApiServiceConfig changed = *current;
    if (displayName) changed.displayName = *displayName;
    if (dailyTokenCap) changed.dailyTokenCap = *dailyTokenCap;
    co_await save(serviceId, std::move(changed));
}

Task<void> ApiServiceNotifier::forget(QString serviceId)
{
    co_await store_->remove(serviceId);
    co_await refresh();
}

const Provider<std::shared_ptr<ApiServiceStore>> apiServiceStoreProvider{
    "apiServiceStore", [](Ref&) { return std::make_shared<ApiServiceStore>(ApiServiceStore::forApplication()); }};

const NotifierProvider<ApiServiceNotifier> apiServiceConfigProvider{"apiServiceConfig", [](Ref& ref) {
    auto notifier = std::make_shared<ApiServiceNotifier>(ref.watch(apiServiceStoreProvider));
    // Building the notifier does not wait for the read, so watchers can see the empty state first
    // and the services once the refresh is done.
    fireAndForget("local_agents.api_services", notifier->refresh());
    return notifier;
}};
