#include "app/bindings/machine_channel_bindings.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/state/provider_container.h"

ProviderOverride machineChannelRoutesBinding()
{
    return localAgentChannelRoutesProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        LocalAgentChannelRoutes routes;
        routes.routeOwnerMessage = [scope](const QString& chatId, const QString& text, const std::optional<QString>& replyTo) {
            return scope->read(machineChannelRuntimeProvider)->routeInboundForHost(chatId, replyTo, text);
        };
        routes.declaredRunCommand = [scope](QString hostId) {
            return machineDeclaredRunCommand(scope->read(machineChannelSupportDirProvider), std::move(hostId));
        };
        return routes;
    });
}

bool startMachineChannel(ProviderContainer& scope)
{
    return scope.read(machineChannelAutoStartProvider);
}
