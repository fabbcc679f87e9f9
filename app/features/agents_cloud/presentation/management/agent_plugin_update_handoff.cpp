/*
 * Finds the owner's chat with an agent, records the update offer as dismissed, and places the
 * update instruction in that chat. It works in a fixed order: resolve the chat, record the offer,
 * find a title, then either fill the draft of the chat that is already open or go to the route
 * that was planned. The calling widget may vanish during a wait, so it is checked after each one
 * before going on; the container is used without such a check and must outlive the task.
 */
#include "app/features/agents_cloud/presentation/management/agent_plugin_update_handoff.h"

#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_router.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/agents_cloud/logic/plugin_version_compare.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger pluginHandoffLog{"agents.plugin_update"};

// Closes every sheet above the router's pages.
void pluginHandoffCloseSheets(QWidget* context)
{
    // Asks again after each pop, since sheets can be stacked; the limit of 8 ends the loop even if
    // a sheet does not go away.
    for (int guard = 0; guard < 8 && context && DesktopModalSheet::of(context); ++guard) popModalResult(context);
}

} // namespace

Task<void> applyAgentPluginUpdatePrompt(QPointer<QWidget> context, ProviderContainer* scope, QString agentId, QString userId,
                                        QString prompt)
{
    std::optional<DirectChat> chat;
    try {
        auto resolving = resolveDirectChat(*scope, userId.isEmpty() ? agentId : userId);
        chat = co_await std::move(resolving);
    } catch (const std::exception& e) {
        // A failed lookup leaves chat empty, so it ends in the same message as finding no chat.
        pluginHandoffLog.w("no chat with the agent", e);
    }
    if (!context) co_return;
    if (!chat) {
        showAppSnack(context, appL10n().profileOpenChatFailed(), AppSnackType::error);
        co_return;
    }
    // The offer handed to the agent is recorded, with the version it offered.
    const AsyncValue<std::optional<AgentPluginUpdate>> offered = scope->read(agentPluginUpdateProvider(agentId));
    // Null while the offer is not loaded; the dismissal is then recorded with an empty version.
    const std::optional<AgentPluginUpdate>* held = offered.valueOrNull();
    {
        auto dismissing = scope->read(agentPluginUpdatePrefsProvider.notifier)->dismiss(agentId, held && *held ? (*held)->latestVersion : QString());
        co_await std::move(dismissing);
    }
    if (!context) co_return;
    // The listed conversation's title, else its peer's name.
    QString title;
    // A title made of blanks counts as missing, and without a peer the result stays empty, which
    // leads to the profile lookup below.
    for (const Chat& c : scope->read(chatListProvider).items)
        if (c.id == chat->sessionId) title = !c.title.trimmed().isEmpty() ? c.title : c.peer ? c.peer->nickname : QString();
    // A conversation the list does not hold yet (just made) is named after its peer's profile.
    if (title.trimmed().isEmpty()) {
        try {
            if (const std::shared_ptr<UserCache> users = scope->read(userCacheProvider)) {
                auto fetching = users->getOrFetch(chat->peerUserId);
                title = (co_await std::move(fetching)).name.trimmed();
            }
        } catch (const std::exception& e) {
            // A missing name does not stop the handoff; it goes on with an empty title.
            pluginHandoffLog.w("no name for the agent", e);
        }
        if (!context) co_return;
    }
    // Read after the waits, so the plan is based on the chat open now and not on the one open at
    // the click.
    const std::optional<QString> open = scope->read(activeChatProvider);
    const AgentPluginUpdateHandoffPlan plan =
        planAgentPluginUpdateHandoff(open.value_or(QString()), title, chat->peerUserId, prompt, chat->sessionId);
    // From here on only the container is used, because closing the sheets may take the calling
    // widget with them.
    pluginHandoffCloseSheets(context);
    if (plan.alreadyOpen) {
        // The open chat needs no navigation: its composer draft, keyed by session, is set
        // directly.
        scope->read(chatComposerDraftProvider(chat->sessionId).notifier)->setState(prompt);
        co_return;
    }
    scope->read(appRouterProvider)->go(plan.location);
}
