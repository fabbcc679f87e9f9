#pragma once
// The per-host choices of the agent settings: which models and reasoning efforts are offered,
// the model shown when the agent has none set, and whether any model name may be typed. The
// harness offers what its live catalogue lists.

#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/dsh_rpc.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct AgentKnobVocabulary {
    QStringList models;
    std::optional<QString> defaultModel;
    QStringList efforts;
    bool freeModelNames = false;

    bool hasModels() const { return !models.isEmpty() || freeModelNames; }
    bool hasEfforts() const { return !efforts.isEmpty(); }
    bool operator==(const AgentKnobVocabulary&) const = default;
};

// config: the model-service configuration stored under the host's id, if any; liveCatalog: the
// harness's model catalogue when the caller has one.
AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host,
                                      const std::optional<DshModelCatalog>& liveCatalog = std::nullopt);

// The harness's live catalogue: none while no harness answers (or the host is another one).
Task<std::optional<DshModelCatalog>> liveModelCatalogOf(std::shared_ptr<const LocalAgentHost> host);

// The choices of a host of the scope: its stored configuration and, for the harness, its live
// catalogue asked for now.
Task<AgentKnobVocabulary> agentKnobsOf(ProviderContainer& scope, QString hostId);

// The harness's catalogue as screens show it, asked for while one is shown.
extern const FutureProvider<std::optional<DshModelCatalog>> harnessModelCatalogProvider;
