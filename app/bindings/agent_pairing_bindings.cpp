/*
 * Wires the agent pages to navigation, sheets and the chat hand-off. Two bindings override
 * providers with callables that capture the container's address, and addAgentPairingPages
 * registers page builders that capture it too, so the container must outlive them. The gate and
 * the preview hold their widget as QPointer and test it before opening a sheet.
 */
#include "app/bindings/agent_pairing_bindings.h"

#include "app/core/network/env.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/router/router_view.h"
#include "app/core/shell/agent_pairing_port.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/agents_cloud/logic/agent_image_share.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/agents_cloud/presentation/pairing/agent_image_pages.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "app/features/agents_cloud/presentation/my_agents/my_agents_page.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/local_agents/presentation/agent_chat_handoff.h"
#include "app/features/local_agents/presentation/desktop_handoff_sheet.h"

#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QWidget>

namespace {

// Answers whether the pairing may go on. A sheet already seen lets it through at once, except from
// the empty chat list, where it is shown again: seen = true with fromChatListEmpty = true still
// asks.
Task<bool> agentPairingHandoffGate(ProviderContainer* scope, QPointer<QWidget> context, bool fromChatListEmpty)
{
    const DesktopHandoffPrefs prefs(scope->read(preferenceStoreProvider));
    auto read = prefs.readSeen();
    const bool seen = co_await std::move(read);
    if (!fromChatListEmpty && seen) co_return true;
    // The widget may be destroyed while the preference is read; the gate then refuses and leaves
    // the seen mark as it was.
    if (!context) co_return false;
    auto sheet = showAgentDesktopHandoffSheet(context, Env::desktopDownloadUrl());
    const std::optional<bool> answer = co_await std::move(sheet);
    auto mark = prefs.markSeen();
    co_await std::move(mark);
    // The mark is written whatever the answer was. A sheet closed with no answer gives nullopt,
    // which compares unequal to true and so counts as a refusal.
    co_return answer == true;
}

Task<void> openAgentImagePreview(ProviderContainer* scope, QPointer<QWidget> context, AgentImagePayload share)
{
    if (!context) co_return;
    debugPrint(std::string("[agent_pairing] agent image preview opened"));
    auto sheet = pushAsModal(context, new AgentImagePreviewPage(*scope, std::move(share)), {.title = appL10n().agentImageCreateTitle()});
    co_await std::move(sheet);
}

} // namespace

ProviderOverride agentImageOpenerBinding(std::function<QWidget*()> host)
{
    return agentImageOpenerProvider.overrideWith([host](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return AgentImageOpener([scope, host](AgentImagePayload share) {
            // The host is asked at each opening, so the sheet uses the window current then; a
            // missing host or window ends the preview before a page is created.
            return openAgentImagePreview(scope, QPointer<QWidget>(host ? host() : nullptr), std::move(share));
        });
    });
}

ProviderOverride agentPairingPortBinding()
{
    return agentPairingPortProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        AgentPairingPort port;
        port.finishAndOpenChat = [scope](QWidget* context, QString name, QString userId, int popCount, QString conversationId) {
            ::finishAndOpenChat(context, name, userId, popCount, *scope, conversationId);
        };
        port.desktopHandoffGate = [scope](QWidget* context, bool fromChatListEmpty) {
            return agentPairingHandoffGate(scope, context, fromChatListEmpty);
        };
        port.openCreateAgent = [scope](QWidget* context) { openCreateAgentSheet(context, *scope); };
        return port;
    });
}

void addAgentPairingPages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    pages.page(app_paths::agents, [s](const RouteState&, AppRouter&) -> QWidget* {
        auto* page = new MyAgentsPage(*s);
        // A tile opens the agent's management page in its sheet.
        page->setOpenAgent([s](QWidget* context, const AgentInfo& agent) {
            const AgentManageOpener opener = s->read(agentManageOpenerProvider);
            if (!opener.open) return;
            // The lambda captures nothing: its arguments are copied into the coroutine frame, so
            // they outlive the temporary lambda and the tile's agent reference.
            fireAndForget("my_agents.manage", [](AgentManageOpener opener, QPointer<QWidget> context, AgentInfo agent) -> Task<void> {
                auto opening = opener.open(context, agent, agent.id);
                co_await std::move(opening);
            }(opener, context, agent));
        });
        return page;
    });
    pages.page(app_paths::agentsCreate, [s](const RouteState&, AppRouter& router) -> QWidget* {
        AppRouter* r = &router;
        return new CreateAgentPage(*s, [r] {
            // When pop reports that nothing was popped, the router goes to the agents list, so
            // finishing still leaves this page.
            if (!r->pop()) r->go(app_paths::agents);
        });
    });
}
