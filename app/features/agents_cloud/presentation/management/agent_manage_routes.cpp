/*
 * Registers the narrow agent management page under its route. Each time the route is built it gets
 * its own stack, with the management page at the bottom and any sub-page it opens placed on top.
 * The page receives two callbacks, one to leave the route and one to show a sub-page, so it needs
 * no knowledge of the router or the stack.
 */
#include "app/features/agents_cloud/presentation/management/agent_manage_routes.h"

#include "app/core/router/router_view.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_mobile_page.h"

#include <QPointer>
#include <QStackedWidget>

namespace {

AgentInfo agentManageRouteInfo(ProviderContainer& scope, const QString& agentId)
{
    // The list is read once, without waiting for it. If it isn't available or lacks this agent,
    // the page starts from an info holding just the id.
    if (const auto agents = scope.read(myAgentsProvider); const AgentList* mine = agents.valueOrNull())
        for (const AgentInfo& a : *mine)
            if (a.id == agentId) return a;
    AgentInfo bare;
    bare.id = agentId;
    return bare;
}

} // namespace

void addAgentManagePages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    pages.page(app_paths::agentManage, [s](const RouteState& state, AppRouter& router) -> QWidget* {
        const QString agentId = state.param(QStringLiteral("agentId"));
        auto* stack = new QStackedWidget;
        stack->setObjectName(QStringLiteral("agent-manage-route"));
        QPointer<QStackedWidget> guard(stack);
        AppRouter* r = &router;
        auto* page = new AgentManageMobilePage(
            *s, agentId, agentManageRouteInfo(*s, agentId),
            [r] {
                // After the tap that asked for it has returned: leaving deletes the page.
                QMetaObject::invokeMethod(r, [r] {
                    // When there is nothing to go back to, leaving ends at the agents list
                    // instead.
                    if (!r->pop()) r->go(app_paths::agents);
                }, Qt::QueuedConnection);
            },
            [guard](QWidget* above) {
                if (!guard) return;
                guard->addWidget(above);
                // Adding a widget to a stack that already has one doesn't show it; it must also be
                // made current.
                guard->setCurrentWidget(above);
            });
        stack->addWidget(page);
        return stack;
    });
}
