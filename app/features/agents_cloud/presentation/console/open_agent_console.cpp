/*
 * Supplies the opener that puts an agent's console page into a modal. The binding overrides the
 * opener provider with a closure over the container; each call passes its view, agent id and token
 * on to a coroutine, which pushes the page and ends when the modal's own task does.
 */
#include "app/features/agents_cloud/presentation/console/open_agent_console.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/agents_cloud/logic/agent_console_opener.h"
#include "app/features/agents_cloud/presentation/console/ostmere_agent_page.h"
#include "app/l10n/app_localizations.h"

namespace {

Task<void> openOstmereAgentPage(ProviderContainer* scope, QPointer<QWidget> view, QString consoleAgentId, QString accessToken)
{
    // The view is a guarded pointer, so a caller that is already gone opens nothing.
    if (!view) co_return;
    auto shown = pushAsModal(view, new OstmereAgentPage(*scope, std::move(consoleAgentId), std::move(accessToken)),
                             {.title = appL10n().agentConsoleTitle()});
    co_await std::move(shown);
}

} // namespace

ProviderOverride agentConsoleOpenerBinding()
{
    return agentConsoleOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return AgentConsoleOpener([scope](QPointer<QWidget> view, QString consoleAgentId, QString accessToken) {
            return openOstmereAgentPage(scope, std::move(view), std::move(consoleAgentId), std::move(accessToken));
        });
    });
}
