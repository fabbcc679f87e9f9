/*
 * Offers two lookups by agent id on top of the repository. Both answer an empty id without a
 * request, but they treat failure differently: a failed update check looks like no offer, while a
 * failed mini app read reaches the watcher as an error.
 */
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"

#include "app/features/agents_cloud/data/agent_repository.h"
#include "platform/log/logger.h"

const FutureProviderFamily<std::optional<AgentPluginUpdate>, QString> agentPluginUpdateProvider{
    "agentPluginUpdate",
    [](Ref& ref, const QString& agentId) -> Task<std::optional<AgentPluginUpdate>> {
        if (agentId.isEmpty()) co_return std::nullopt;
        std::shared_ptr<AgentRepository> repository = ref.watch(agentRepositoryProvider);
        // The parameter is a reference that may not outlive the suspension, so the coroutine keeps
        // its own copy, which the log text after a failure also needs.
        const QString id = agentId;
        try {
            std::optional<AgentPluginUpdate> update = co_await repository->getPluginUpdate(id);
            co_return update;
        } catch (...) {
            debugPrint(QStringLiteral("[plugin_update] check failed for ") + id + QStringLiteral(": ") +
                       QString::fromStdString(errorText(std::current_exception())));
        }
        co_return std::nullopt;
    },
    Lifetime::autoDispose};

const FutureProviderFamily<QList<Zandel>, QString> agentZandelProvider{
    "agentZandel", [](Ref& ref, const QString& agentId) -> Task<QList<Zandel>> {
        if (agentId.isEmpty()) co_return QList<Zandel>();
        std::shared_ptr<AgentRepository> repository = ref.watch(agentRepositoryProvider);
        const QString id = agentId;
        // Nothing is caught here, so a watcher can tell a failed read from an agent without mini
        // apps.
        QList<Zandel> apps = co_await repository->getAgentZandel(id);
        co_return apps;
    }};
