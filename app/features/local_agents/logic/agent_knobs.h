#pragma once
// The per-host choices of the agent settings: which models and reasoning efforts are offered,
// the model shown when the agent has none set, and whether any model name may be typed.

#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/local_agent_host.h"

#include <QString>
#include <QStringList>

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

// config: the model-service configuration stored under the host's id, if any.
AgentKnobVocabulary resolveAgentKnobs(const std::optional<ApiServiceConfig>& config, const LocalAgentHost& host);
