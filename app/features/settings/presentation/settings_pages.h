#pragma once
// What the settings window shows that other features build: one page factory per general
// section and per toolbox tool, and the agents door's hosted panes. The root scope fills the
// table; a section without a factory shows the kit's empty state under its title.
//
//   SettingsPages pages = defaultSettingsPages();
//   pages.sections[SettingsSection::privacySecurity] = [](const SettingsPageArgs& a) { return new PrivacyPage(a.scope); };

#include "app/core/shell/settings_window_port.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "platform/async/task.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class LocalAgentHost;

// What every page factory gets.
struct SettingsPageArgs {
    ProviderContainer& scope;
    // The settings window's card: dialogs and sheets open over it.
    QWidget* window = nullptr;
    // Selects another section as its sidebar row would (the agents landing uses it).
    std::function<void(SettingsSection)> jumpTo;
};

using SettingsPageFactory = std::function<QWidget*(const SettingsPageArgs& args)>;

struct SettingsPages {
    // Root pages of the general door's sections (profile … about).
    std::map<SettingsSection, SettingsPageFactory> sections;
    // The toolbox's pages.
    std::map<AgentTool, SettingsPageFactory> tools;
    // The agents door: an agent's management page, keyed by its id.
    std::function<QWidget*(ProviderContainer& scope, QString agentId, AgentInfo agent)> agentManage;
    // A local agent service's settings; onRemoved runs after the user removed it.
    std::function<QWidget*(ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> service, std::function<void()> onRemoved)>
        serviceSettings;
    // The page registering a new agent, shown as a modal.
    std::function<QWidget*(ProviderContainer& scope)> createAgent;
};

// The account page's e-mail binding sheet over host: true once an address was bound.
using BindEmailOpener = std::function<Task<bool>(QWidget* host, ProviderContainer& scope)>;

// The pages this feature builds itself: profile and account.
SettingsPages defaultSettingsPages(BindEmailOpener bindEmail = {});
