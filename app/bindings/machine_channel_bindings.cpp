#include "app/bindings/machine_channel_bindings.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "platform/state/provider_container.h"

bool startMachineChannel(ProviderContainer& scope)
{
    return scope.read(machineChannelAutoStartProvider);
}
