#pragma once
// The settings window's state: which door it opened through, the selected section and tool,
// and the three expand flags, with the rules of every sidebar tap. The selected agent and
// service ids live in the scope so that they outlive the window; the lists the rules read come
// from the caller.
//
//   SettingsWindowModel model(scope, lists, resolveSettingsOpening(std::nullopt, SettingsSection::capabilities));
//   model.tapCapabilities();

#include "app/core/shell/settings_window_port.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct SettingsOpening {
    SettingsDoor door = SettingsDoor::general;
    SettingsSection section = SettingsSection::profile;
    bool operator==(const SettingsOpening&) const = default;
};

// A door defaults from the section (the agents-door sections open it), a section from the door.
SettingsOpening resolveSettingsOpening(std::optional<SettingsDoor> door, std::optional<SettingsSection> section);

// Both tools are offered on the desktop, in this order.
QList<AgentTool> availableAgentTools();

// What the detail pane is keyed by: a change of any of these starts the pane over.
struct SettingsPaneIdentity {
    SettingsSection section = SettingsSection::profile;
    AgentTool tool = AgentTool::screenshot;
    QString serviceId;
    bool agentsExpanded = false;
    bool capsExpanded = false;
    bool toolsExpanded = false;
    bool operator==(const SettingsPaneIdentity&) const = default;
};

// The lists the rules read, as they are at the moment of the tap.
struct SettingsWindowLists {
    // The loaded cloud agents' ids; empty while loading or after a failure.
    std::function<QStringList()> agentIds;
    std::function<QStringList()> addedServiceIds;
};

class SettingsWindowModel {
public:
    SettingsWindowModel(ProviderContainer& scope, SettingsWindowLists lists, SettingsOpening opening);

    SettingsDoor door() const { return door_; }
    SettingsSection selected() const { return selected_; }
    AgentTool tool() const { return tool_; }
    bool agentsExpanded() const { return agentsExpanded_; }
    bool capsExpanded() const { return capsExpanded_; }
    bool toolsExpanded() const { return toolsExpanded_; }
    std::optional<QString> selectedAgentId() const;
    std::optional<QString> selectedServiceId() const;
    SettingsPaneIdentity paneIdentity() const;

    void select(SettingsSection section);
    void tapAgents();
    void tapAgent(const QString& agentId);
    void tapCapabilities();
    void tapService(const QString& serviceId);
    void tapTools();
    void tapTool(AgentTool tool);
    // After the shown service was removed: the first added service, or none.
    void serviceRemoved();
    // The landing's rows: the agents-door sections expand as their row would.
    void jumpTo(SettingsSection section);

    // Runs after every change of the state above (not of the scope's selections alone).
    void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

private:
    void changed();

    ProviderContainer& scope_;
    SettingsWindowLists lists_;
    SettingsDoor door_;
    SettingsSection selected_;
    bool agentsExpanded_;
    bool toolsExpanded_;
    bool capsExpanded_;
    AgentTool tool_;
    std::function<void()> onChanged_;
};
