/*
 * Reading the auto-connect provider is what starts the rule, and the value read tells whether it
 * runs. A false is logged as a warning and handed back, so the caller decides what follows.
 */
#include "app/bindings/local_agent_runtime_bindings.h"

#include "app/features/local_agents/logic/runtime/added_services_seed.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger kLocalAgentBindingLog("local_agents.root");

} // namespace

AddedLocalAgentServicesNotifier::Detector localAgentServicesSeed()
{
    return addedServicesDetector();
}

bool startLocalAgentRuntime(ProviderContainer& scope)
{
    const bool running = scope.read(localAgentAutoConnectProvider);
    if (!running) kLocalAgentBindingLog.w("no local agent connection is bound: local agents stay offline");
    return running;
}
