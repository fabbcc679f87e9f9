/*
 * Offers and opens the permission panel for one of the owner's agents. Building the menu entry
 * resolves a chat user id to an agent id, and a later tap reuses that id without a second lookup.
 * Opening creates the panel first, then passes it to a detached coroutine that pushes it as a
 * modal sub-page.
 */
#include "app/features/agents_cloud/presentation/open_agent_permissions.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/presentation/agent_permission_panel.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>

namespace {

Task<void> pushAgentPermissionsPage(QPointer<QWidget> context, QWidget* page)
{
    // The panel was created without a parent, so it has to be freed here when the anchor widget is
    // gone.
    if (!context) {
        delete page;
        co_return;
    }
    auto task = pushModalSubPage(context, page, appL10n().agentPermissionSettings());
    co_await std::move(task);
}

} // namespace

std::optional<QString> ownedAgentIdOfUser(ProviderContainer& scope, const QString& userId)
{
    if (userId.isEmpty()) return std::nullopt;
    const AsyncValue<AgentList> mine = scope.read(myAgentsProvider);
    // A list with no value yet gives the same answer as a user who matches no agent: none.
    if (const AgentList* list = mine.valueOrNull())
        for (const AgentInfo& a : *list)
            if (a.userId == userId && !a.id.isEmpty()) return a.id;
    return std::nullopt;
}

std::optional<ContextMenuItem> agentPermissionsMenuItem(ProviderContainer& scope, QWidget* context, const QString& agentUserId)
{
    const std::optional<QString> agentId = ownedAgentIdOfUser(scope, agentUserId);
    if (!agentId) return std::nullopt;
    ProviderContainer* s = &scope;
    QPointer<QWidget> where(context);
    const QString id = *agentId;
    // The tap can come after the widget has died, hence the weak pointer; scope is held as a plain
    // pointer and must outlive the item.
    return ContextMenuItem{.label = appL10n().agentPermissionSettings(), .onTap = [s, where, id] {
                               if (where) openAgentPermissions(*s, where, id);
                           }};
}

void openAgentPermissions(ProviderContainer& scope, QWidget* context, const QString& agentId)
{
    fireAndForget("agents.permissions.open",
                  pushAgentPermissionsPage(QPointer<QWidget>(context), new AgentPermissionPanel(scope, agentId)));
}
