/*
 * Supplies the function that shows an agent's activity log: the container is captured when the
 * provider is built, and each call with a non-null widget starts the page as a detached task.
 */
#include "app/bindings/agent_history_binding.h"

#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/presentation/activity_log_page.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>

ProviderOverride agentHistoryOpenerBinding()
{
    return agentHistoryOpenerProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return AgentHistoryOpener([scope](QWidget* context, const QString& agentId) {
            if (context) fireAndForget("local_agents.history", showActivityLog(context, *scope, agentId));
        });
    });
}
