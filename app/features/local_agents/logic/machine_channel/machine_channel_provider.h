#pragma once
// The machine channel's place in the state container: the app-wide runtime, the rule that
// starts it while local agents are enabled, released and the owner is signed in, the helper
// files, and the read-only views the local agents screens watch.
//
//   scope.read(machineChannelAutoStartProvider);                  // once, from the application root
//   MachineChannelState s = scope.read(machineChannelStateProvider);
//   int live = co_await scope.read(machineChannelRuntimeProvider)->liveSessionCount(scopeKey);

#include "app/features/local_agents/logic/machine_channel/machine_channel_assets.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "platform/state/future_provider.h"
#include "platform/state/provider.h"
#include "platform/state/state_notifier.h"

#include <QList>

#include <memory>
#include <optional>

// The application-support folder the channel's files live in (overridden by tests).
extern const Provider<QString> machineChannelSupportDirProvider;
// Stops the runtime when disposed.
extern const Provider<std::shared_ptr<MachineChannelRuntime>> machineChannelRuntimeProvider;
// Read once by the application root: keeps the runtime in step with the three switches.
extern const Provider<bool> machineChannelAutoStartProvider;
// The installed helper files, or none when installing failed.
extern const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider;

// Written by the runtime after every change.
extern const StateProvider<MachineChannelState> machineChannelStateProvider;
extern const StateProvider<std::optional<MachineChannelCreds>> machineChannelIdentityProvider;
extern const StateProvider<QList<MachineAgentView>> machineChannelAgentsProvider;
extern const StateProvider<bool> machineChannelAwayProvider;
extern const StateProvider<bool> machineChannelRunningProvider;
extern const StateProvider<QList<MachinePipeView>> machinePipesProvider;
// The services sessions declared ("machine_channel_services.json"); read again after every
// declaration and removal.
extern const FutureProvider<MachineDeclarationList> machineServiceDeclarationsProvider;

// The run command a "machine-channel" host's declaration gives, or none (other hosts, no
// declaration, an empty command).
Task<std::optional<QString>> machineDeclaredRunCommand(QString supportDir, QString hostId);

// The device-channel identities whose conversation no local agent binding already shows.
QList<MachineAgentView> visibleMachineAgents(const QList<MachineAgentView>& agents, const QStringList& bindingConversationIds);
