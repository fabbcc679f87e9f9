/*
 * Works out which models and efforts can be chosen for an agent, by the concrete type of its host.
 * `agentKnobsOf` gathers the inputs, namely the host, its saved service configuration and, for the
 * harness host, a live catalogue; `resolveAgentKnobs` then combines them without any waiting or
 * lookups. A host type that matches no branch gets an empty vocabulary.
 */
#include "app/features/local_agents/logic/agent_knobs.h"

#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"

namespace {

const QStringList kCodingEfforts{"low", "medium", "high", "xhigh", "max"};

} // namespace

AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host,
                                      const std::optional<DshModelCatalog>& liveCatalog)
{
    AgentKnobVocabulary knobs;
    if (dynamic_cast<const DeepseekHarnessHost*>(&host)) {
        if (liveCatalog) {
            knobs.models = liveCatalog->models;
            if (liveCatalog->defaultEffort && !liveCatalog->models.isEmpty()) knobs.defaultModel = liveCatalog->models.first();
            knobs.efforts = liveCatalog->efforts;
        }
    } else if (dynamic_cast<const ClaudeCodeHost*>(&host) || dynamic_cast<const CodexHost*>(&host)) {
        // The efforts are fixed and `models` stays empty; a saved configuration or a catalogue has
        // no effect for these two hosts.
        knobs.efforts = kCodingEfforts;
        knobs.freeModelNames = true;
    } else if (dynamic_cast<const ChannelAttachHost*>(&host)) {
        if (config) {
            knobs.models = config->knownModels;
            knobs.efforts = config->knownEfforts;
        }
    } else if (dynamic_cast<const ApiModelHost*>(&host)) {
        if (config) {
            knobs.models = config->knownModels;
            // An empty text means no default, so `knobs.defaultModel` is left as it was.
            if (!config->defaultModel.isEmpty()) knobs.defaultModel = config->defaultModel;
        }
    }
    return knobs;
}

Task<std::optional<DshModelCatalog>> liveModelCatalogOf(std::shared_ptr<const LocalAgentHost> host)
{
    // The raw pointer is used across the await; the by-value `host` parameter lives in the
    // coroutine frame and keeps the object alive. A null host casts to null and gives no
    // catalogue.
    const auto* harness = dynamic_cast<const DeepseekHarnessHost*>(host.get());
    if (!harness) co_return std::nullopt;
    co_return co_await harness->listModels();
}

Task<AgentKnobVocabulary> agentKnobsOf(ProviderContainer& scope, QString hostId)
{
    const std::shared_ptr<const LocalAgentHost> host = scope.read(localAgentHostsProvider)->localAgentHostById(hostId);
    if (!host) co_return AgentKnobVocabulary{};
    const ApiServiceState services = scope.read(apiServiceConfigProvider);
    // `found` points into the local `services`, and null means that the host has no saved
    // configuration.
    const ApiServiceConfig* found = services.configs.find(hostId);
    const std::optional<ApiServiceConfig> config = found ? std::optional<ApiServiceConfig>(*found) : std::nullopt;
    // The configuration was read before this wait, so an edit made while the catalogue loads does
    // not show in this result.
    const std::optional<DshModelCatalog> catalog = co_await liveModelCatalogOf(host);
    co_return resolveAgentKnobs(config, *host, catalog);
}

const FutureProvider<std::optional<DshModelCatalog>> harnessModelCatalogProvider{
    "harnessModelCatalog",
    [](Ref& ref) -> Task<std::optional<DshModelCatalog>> {
        // `read` sets up no dependency, so a change of the host list does not reload the
        // catalogue.
        return liveModelCatalogOf(ref.read(localAgentHostsProvider)->localAgentHostById(QStringLiteral("deepseek_harness")));
    },
    Lifetime::autoDispose};
