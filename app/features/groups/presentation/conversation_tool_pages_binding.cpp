/*
 * Fills the conversation tool ports with coroutines that open group pages and agent tools.
 * Announcements and agent governance are built here and pushed as modals, while the agent console
 * and agent management go through openers read from providers. No port opens anything once its
 * view is gone; otherwise it completes when the opened task does.
 */
#include "app/features/groups/presentation/conversation_tool_pages_binding.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/agents_cloud/logic/agent_console_opener.h"
#include "app/features/agents_cloud/logic/agent_manage_opener.h"
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"
#include "app/features/groups/presentation/agent_governance_page.h"
#include "app/features/groups/presentation/group_announcement_page.h"
#include "app/l10n/app_localizations.h"

ProviderOverride conversationToolPagesBinding()
{
    return conversationToolPortsProvider.overrideWith([](Ref& ref) {
        // The ports hold the container by plain pointer, so they may be called only while it is
        // alive.
        ProviderContainer* scope = &ref.container();
        ConversationToolPorts ports;
        ports.openAnnouncements = [scope](QPointer<QWidget> view, QString chatId) -> Task<void> {
            if (!view) co_return;
            auto shown = pushAsModal(view, new GroupAnnouncementPage(*scope, chatId), {.title = appL10n().chatGroupAnnouncementTitle()});
            co_await std::move(shown);
        };
        ports.openAgentGovernance = [scope](QPointer<QWidget> view, QString chatId) -> Task<void> {
            if (!view) co_return;
            auto shown = pushAsModal(view, new AgentGovernancePage(*scope, chatId), {.title = appL10n().convToolsAgentsSheetTitle()});
            co_await std::move(shown);
        };
        ports.openAgentConsole = [scope](QPointer<QWidget> view, QString consoleAgentId, QString accessToken) -> Task<void> {
            // Read on each call rather than when the ports are built, so the opener in force at
            // that moment is used; an empty one makes the tool do nothing.
            const AgentConsoleOpener open = scope->read(agentConsoleOpenerProvider);
            if (!view || !open) co_return;
            auto shown = open(view, std::move(consoleAgentId), std::move(accessToken));
            co_await std::move(shown);
        };
        ports.openAgentManage = [scope](QPointer<QWidget> view, UserProfile profile) -> Task<void> {
            const AgentManageOpener opener = scope->read(agentManageOpenerProvider);
            if (!view || !opener.openForProfile) co_return;
            auto shown = opener.openForProfile(view, std::move(profile));
            co_await std::move(shown);
        };
        return ports;
    });
}
