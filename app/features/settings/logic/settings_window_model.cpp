/*
 * Turns sidebar taps into changes of the selected section, the selected tool and the expand flags,
 * then reports them through one callback. Agent and service ids are written to the scope instead
 * of to members, and each tap writes them before the callback runs, so a listener reads a settled
 * state. Opening a group with nothing selected in it picks the first entry of the caller's list.
 */
#include "app/features/settings/logic/settings_window_model.h"

#include "app/core/router/desktop_layout.h"

namespace {

bool isAgentsDoorSection(SettingsSection s)
{
    return s == SettingsSection::agents || s == SettingsSection::capabilities || s == SettingsSection::agentTools;
}

} // namespace

SettingsOpening resolveSettingsOpening(std::optional<SettingsDoor> door, std::optional<SettingsSection> section)
{
    SettingsOpening opening;
    // An explicit door wins over the one the section implies. With only capabilities given, the
    // door becomes agents; with only the agents door given, the section becomes agents; with
    // neither, the result is general and profile.
    opening.door = door.value_or(section && isAgentsDoorSection(*section) ? SettingsDoor::agents : SettingsDoor::general);
    opening.section = section.value_or(opening.door == SettingsDoor::agents ? SettingsSection::agents : SettingsSection::profile);
    return opening;
}

QList<AgentTool> availableAgentTools()
{
    return {AgentTool::screenshot, AgentTool::browser};
}

// The agents group starts expanded only if an agent is already selected. Otherwise it starts
// folded, so the first tapAgents unfolds it and picks an agent.
SettingsWindowModel::SettingsWindowModel(ProviderContainer& scope, SettingsWindowLists lists, SettingsOpening opening)
    : scope_(scope), lists_(std::move(lists)), door_(opening.door), selected_(opening.section),
      agentsExpanded_(opening.section == SettingsSection::agents && scope.read(selectedAgentIdProvider).has_value()),
      toolsExpanded_(opening.section == SettingsSection::agentTools),
      capsExpanded_(opening.section == SettingsSection::capabilities),
      tool_(availableAgentTools().value(0, AgentTool::screenshot))
{
}

std::optional<QString> SettingsWindowModel::selectedAgentId() const
{
    return scope_.read(selectedAgentIdProvider);
}

std::optional<QString> SettingsWindowModel::selectedServiceId() const
{
    return scope_.read(selectedSettingsServiceIdProvider);
}

SettingsPaneIdentity SettingsWindowModel::paneIdentity() const
{
    return {selected_, tool_, selectedServiceId().value_or(QString()), agentsExpanded_, capsExpanded_, toolsExpanded_};
}

void SettingsWindowModel::changed()
{
    if (onChanged_) onChanged_();
}

void SettingsWindowModel::select(SettingsSection section)
{
    // Choosing the section already shown does not notify, unlike the tap methods, which report
    // even a repeated tap.
    if (selected_ == section) return;
    selected_ = section;
    changed();
}

void SettingsWindowModel::tapAgents()
{
    selected_ = SettingsSection::agents;
    agentsExpanded_ = !agentsExpanded_;
    // Only unfolding picks a default, and an earlier choice is kept. An empty list leaves the
    // selection unset, so the next unfolding tries again.
    if (agentsExpanded_ && !selectedAgentId()) {
        const QStringList ids = lists_.agentIds ? lists_.agentIds() : QStringList();
        if (!ids.isEmpty()) scope_.read(selectedAgentIdProvider.notifier)->setState(ids.first());
    }
    changed();
}

void SettingsWindowModel::tapAgent(const QString& agentId)
{
    selected_ = SettingsSection::agents;
    scope_.read(selectedAgentIdProvider.notifier)->setState(agentId);
    changed();
}

void SettingsWindowModel::tapCapabilities()
{
    selected_ = SettingsSection::capabilities;
    capsExpanded_ = !capsExpanded_;
    if (capsExpanded_ && !selectedServiceId()) {
        const QStringList ids = lists_.addedServiceIds ? lists_.addedServiceIds() : QStringList();
        if (!ids.isEmpty()) scope_.read(selectedSettingsServiceIdProvider.notifier)->setState(ids.first());
    }
    changed();
}

void SettingsWindowModel::tapService(const QString& serviceId)
{
    selected_ = SettingsSection::capabilities;
    scope_.read(selectedSettingsServiceIdProvider.notifier)->setState(serviceId);
    changed();
}

void SettingsWindowModel::tapTools()
{
    selected_ = SettingsSection::agentTools;
    toolsExpanded_ = !toolsExpanded_;
    changed();
}

void SettingsWindowModel::tapTool(AgentTool tool)
{
    selected_ = SettingsSection::agentTools;
    tool_ = tool;
    changed();
}

void SettingsWindowModel::serviceRemoved()
{
    // The list is read here, so the service must already have left it; otherwise the removed id
    // could be selected again.
    const QStringList ids = lists_.addedServiceIds ? lists_.addedServiceIds() : QStringList();
    scope_.read(selectedSettingsServiceIdProvider.notifier)->setState(ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
    changed();
}

void SettingsWindowModel::jumpTo(SettingsSection section)
{
    switch (section) {
    case SettingsSection::agents: return tapAgents();
    case SettingsSection::capabilities: return tapCapabilities();
    case SettingsSection::agentTools: return tapTools();
    default: return select(section);
    }
}
