#pragma once
// How the rest of the application opens the settings window without knowing its widgets: the
// two doors, the sections and tools that address it, and the selections that outlive it.
// Callers set the selected agent or service first, then open a section. Unbound, nothing opens.
//
//   scope.read(selectedSettingsServiceIdProvider.notifier)->setState(serviceId);
//   scope.read(settingsWindowOpenerProvider).open(std::nullopt, SettingsSection::capabilities);

#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <optional>

enum class SettingsDoor { general, agents };

// The first three and the last five belong to the general door.
enum class SettingsSection { profile, account, privacySecurity, agents, capabilities, agentTools, notification, storage, language, appearance, about };

enum class AgentTool { screenshot, browser };

struct SettingsWindowOpener {
    std::function<void(std::optional<SettingsDoor> door, std::optional<SettingsSection> section)> open;
};

inline const Provider<SettingsWindowOpener> settingsWindowOpenerProvider{"settingsWindowOpener",
                                                                         [](Ref&) { return SettingsWindowOpener{}; }};
inline const PortDeclaration settingsWindowOpenerDeclared =
    declarePort(settingsWindowOpenerProvider, PORT_MEMBER(SettingsWindowOpener, open));

// The local agent service the capabilities section shows.
inline const StateProvider<std::optional<QString>> selectedSettingsServiceIdProvider{"selectedSettingsServiceId",
                                                                                     std::nullopt};
