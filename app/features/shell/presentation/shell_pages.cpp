#include "app/features/shell/presentation/shell_pages.h"

#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/router/stand_in_page.h"
#include "app/l10n/app_localizations.h"


void addShellPages(RoutePages& pages, ProviderContainer& scope, ShellHosted hosted)
{
    // The shell builder holds the container by address, so the container must outlive it.
    ProviderContainer* s = &scope;
    pages.shell(app_paths::mainShell, [s, hosted](QWidget* child, const RouteState& state, AppRouter& router) -> QWidget* {
        return new MainShellDesktop(*s, router, child, state.path, hosted);
    });
    pages.page(app_paths::contacts, [hosted](const RouteState&, AppRouter& router) -> QWidget* {
        return hosted.contactsList ? hosted.contactsList(router) : new StandInPage(appL10n().contactsSectionHeader());
    });
    // Settings live in their window; the tab's route is only the page background.
    pages.page(app_paths::settings, [](const RouteState&, AppRouter&) -> QWidget* {
        auto* blank = new QWidget;
        blank->setObjectName(QStringLiteral("settingsRoutePage"));
        blank->setAutoFillBackground(true);
        return blank;
    });
}
