#include "app/bindings/settings_window_bindings.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/shell/settings_window_port.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/auth/presentation/bind_email_pages.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "platform/async/fire_and_forget.h"

SettingsPages settingsWindowPages()
{
    SettingsPages pages = defaultSettingsPages(openBindEmailSheet);
    pages.tools[AgentTool::browser] = [](const SettingsPageArgs& a) -> QWidget* {
        return new AuthorizedSitesPane(a.scope.read(preferenceStoreProvider));
    };
    pages.agentManage = [](ProviderContainer& scope, QString agentId, AgentInfo agent) -> QWidget* {
        return new AgentManagePage(scope, std::move(agentId), std::move(agent));
    };
    pages.serviceSettings = [](ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> service,
                               std::function<void()> onRemoved) -> QWidget* {
        return new LocalAgentServiceSettingsPane(scope, std::move(service), std::move(onRemoved));
    };
    pages.createAgent = [](ProviderContainer& scope) -> QWidget* { return new CreateAgentPage(scope); };
    return pages;
}

ProviderOverride settingsWindowBinding(std::function<QWidget*()> host)
{
    return settingsWindowOpenerProvider.overrideWith([host](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return SettingsWindowOpener{[host, scope](std::optional<SettingsDoor> door, std::optional<SettingsSection> section) {
            QWidget* window = host();
            if (!window) return;
            fireAndForget("settings.window", showDesktopSettingsWindow(window, *scope, settingsWindowPages(), door, section));
        }};
    });
}
