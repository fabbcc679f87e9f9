/*
 * Supplies the settings window with its pages and gives the rest of the program a way to open it.
 * settingsWindowPages starts from a default table and sets factories by section, by agent tool and
 * for the agent pages; a factory makes its widget only when it is called and leaves ownership to
 * the caller. The opener from settingsWindowBinding asks for the host widget and builds that table
 * anew at each opening. Callbacks given to the pages keep the container's address, so the
 * container has to outlive the window.
 */
#include "app/bindings/settings_window_bindings.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/shell/settings_window_port.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/app_update/presentation/app_update_pages.h"
#include "app/features/auth/presentation/bind_email_pages.h"
#include "app/features/desktop/notifications/notification_sound_service.h"
#include "app/features/desktop/screenshot/presentation/snap_settings_desktop.h"
#include "app/features/history_sync/presentation/sync_history_desktop.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "app/features/privacy/presentation/privacy_settings_page.h"
#include "app/features/settings/presentation/account_pages.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings_pages/presentation/about_desktop.h"
#include "app/features/settings_pages/presentation/appearance_settings_desktop.h"
#include "app/features/settings_pages/presentation/language_settings_desktop.h"
#include "app/features/settings_pages/presentation/notification_settings_desktop.h"
#include "app/features/settings_pages/presentation/storage_management_desktop.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>

namespace {

// A page pushed on the settings pane's own stack, in place of the section's page.
Task<void> pushInPane(QPointer<QWidget> at, QWidget* page)
{
    if (!at) co_return;
    co_await pushSettingsPanePage(at, page, QString());
}

} // namespace

// An entry assigned here replaces the default under the same key, and other defaults stay. The
// factories capture nothing: the scope reaches them as an argument when a page is built, so the
// table itself is tied to no container.
SettingsPages settingsWindowPages()
{
    SettingsPages pages = defaultSettingsPages(openBindEmailSheet);
    pages.sections[SettingsSection::privacySecurity] = [](const SettingsPageArgs& a) -> QWidget* {
        // The container's address is taken out of the arguments because a is a reference good only
        // for this call, while the doors below run on later clicks.
        ProviderContainer* s = &a.scope;
        return new PrivacySettingsPage(a.scope, {.openDevices = [s](QWidget* at) { openDeviceList(at, *s); },
                                                 .openSyncHistory =
                                                     [s](QWidget* at) {
                                                         // The door is a plain callback and cannot wait, so
                                                         // the task is started on its own.
                                                         fireAndForget("settings.sync_history", openSyncHistoryDesktop(*s, at));
                                                     },
                                                 .openBlockedUsers = [s](QWidget* at) { openBlockedUsers(at, *s); }});
    };
    pages.sections[SettingsSection::notification] = [](const SettingsPageArgs& a) -> QWidget* {
        // As above, the tone callback outlives the arguments. The sound service is read when a
        // tone is previewed, not when the page is built.
        ProviderContainer* s = &a.scope;
        return new NotificationSettingsDesktop(a.scope, [s](NotificationTone tone) { s->read(notificationSoundProvider)->previewTone(tone); });
    };
    pages.sections[SettingsSection::storage] = [](const SettingsPageArgs& a) -> QWidget* { return new StorageManagementDesktop(a.scope); };
    pages.sections[SettingsSection::language] = [](const SettingsPageArgs& a) -> QWidget* { return new LanguageSettingsDesktop(a.scope); };
    pages.sections[SettingsSection::appearance] = [](const SettingsPageArgs& a) -> QWidget* {
        // The callback needs the page, yet has to be passed to the page's constructor. Both sides
        // therefore share one holder, filled right after construction; a plain QPointer captured
        // by value would stay null. The QPointer inside also turns null when the page is
        // destroyed.
        auto at = std::make_shared<QPointer<QWidget>>();
        auto* page = new AppearanceSettingsDesktop(a.scope, [at](QWidget* detail) {
            fireAndForget("settings.appearance", pushInPane(*at, detail));
        });
        *at = page;
        return page;
    };
    pages.sections[SettingsSection::about] = [](const SettingsPageArgs& a) -> QWidget* {
        ProviderContainer* s = &a.scope;
        // The update check runs on the widget passed in by the page at that moment, not on one
        // fixed here.
        return new AboutDesktop(defaultAboutPorts([s](QWidget* context) { return runManualUpdateCheckFrom(*s, context, {}); }));
    };
    pages.tools[AgentTool::screenshot] = [](const SettingsPageArgs& a) -> QWidget* { return new SnapSettingsDesktop(a.scope); };
    pages.tools[AgentTool::browser] = [](const SettingsPageArgs& a) -> QWidget* {
        // This pane gets the preference store alone, read once when the pane is built.
        return new AuthorizedSitesPane(a.scope.read(preferenceStoreProvider));
    };
    pages.agentManage = [](ProviderContainer& scope, QString agentId, AgentInfo agent) -> QWidget* {
        return new AgentManagePage(scope, std::move(agentId), std::move(agent));
    };
    // The pane shares ownership of the service, so the object stays alive as long as the pane
    // holds it, even if others let go.
    pages.serviceSettings = [](ProviderContainer& scope, std::shared_ptr<const LocalAgentHost> service,
                               std::function<void()> onRemoved) -> QWidget* {
        return new LocalAgentServiceSettingsPane(scope, std::move(service), std::move(onRemoved));
    };
    pages.createAgent = [](ProviderContainer& scope) -> QWidget* { return new CreateAgentPage(scope); };
    return pages;
}

// Takes a function and not a widget, because the binding can be set up before the host window
// exists; the function is asked again at each opening.
ProviderOverride settingsWindowBinding(std::function<QWidget*()> host)
{
    return settingsWindowOpenerProvider.overrideWith([host](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return SettingsWindowOpener{[host, scope](std::optional<SettingsDoor> door, std::optional<SettingsSection> section) {
            QWidget* window = host();
            // Without a host window the request is dropped silently.
            if (!window) return;
            // The opener returns nothing to its caller, so the window's task runs detached. Door
            // and section are optional and passed on unchanged; openSnapSettings, for one, gives
            // no door and the agentTools section.
            fireAndForget("settings.window", showDesktopSettingsWindow(window, *scope, settingsWindowPages(), door, section));
        }};
    });
}
