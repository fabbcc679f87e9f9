#include "app/bindings/shell_bindings.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/links/deep_link_checks.h"
#include "app/core/shell/deep_link_port.h"
#include "app/features/agents_cloud/logic/agent_image_share.h"
#include "app/features/chat/logic/asks/pending_asks_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/shell/logic/friend_requests.h"
#include "app/features/shell/logic/shell_ports.h"
#include "platform/async/fire_and_forget.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"

namespace {

ShellChatPort shellChatPortFor(ProviderContainer* scope)
{
    ShellChatPort port;
    port.openDirect = [scope](QString peerId, QString name, bool isAgent) -> Task<QString> {
        const QString chatId = co_await resolveDirectChatId(*scope, peerId);
        scope->read(chatListProvider.notifier)->ensureChatPresent(chatId, peerId, name, isAgent);
        co_return chatId;
    };
    port.rowType = [scope](const QString& chatId) {
        for (const Chat& chat : scope->read(chatListProvider).items)
            if (chat.id == chatId) return chat.type;
        return QString();
    };
    return port;
}

std::optional<ChatSelection> directChatFor(const ChatListState& list, const QString& peerId)
{
    for (const Chat& chat : list.items) {
        if (chat.type == QStringLiteral("group") || !chat.peer || chat.peer->id != peerId) continue;
        ChatSelection s;
        s.sessionId = chat.id;
        s.name = !chat.title.isEmpty() ? chat.title : chat.peer->nickname;
        s.isAgent = chat.peer->isAgent();
        return s;
    }
    return std::nullopt;
}

// The user id of a QR answer that opens a user, when it has the user-id form.
std::optional<QString> qrUserIdOf(const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object() || data->value("type", Json()) != "action") return std::nullopt;
    const std::string action = data->value("action", std::string());
    if (action != "open_add_contact" && action != "open_user_profile") return std::nullopt;
    const Json payload = data->value("payload", Json::object());
    if (!payload.is_object() || !payload.contains("user_id") || !payload["user_id"].is_string()) return std::nullopt;
    const QString id = QString::fromStdString(payload["user_id"].get<std::string>());
    if (!hasUserIdForm(id)) return std::nullopt;
    return id;
}

Task<void> resolveShareAndOpen(ProviderContainer* scope, QString shareUrl)
{
    std::shared_ptr<ApiClient> api = scope->read(apiClientProvider);
    Json body = Json::object();
    body["content"] = shareUrl.toStdString();
    const Json envelope = co_await api->post(QStringLiteral("/qr/resolve"), std::move(body));
    const std::optional<QString> userId = qrUserIdOf(envelope);
    if (userId) {
        scope->read(addContactOpenerProvider)(*userId);
        co_return;
    }
    const std::optional<AgentImagePayload> share = agentImageShareOf(envelope);
    debugPrint(std::string("[deep_link] share resolved: ") + (share ? "agent image" : "nothing to open"));
    if (!share) co_return;
    const AgentImageOpener open = scope->read(agentImageOpenerProvider);
    if (open) co_await open(*share);
}

} // namespace

std::vector<ProviderOverride> shellBindings()
{
    return {
        shellChatBadgeFlagProvider.overrideWith([](Ref& ref) { return ref.watch(unreadChatCountProvider) > 0; }),
        shellAskMarkProvider.overrideWith([](Ref& ref) { return ref.watch(pendingAskMarkProvider); }),
        shellChatPortProvider.overrideWith([](Ref& ref) { return shellChatPortFor(&ref.container()); }),
        friendRequestsReloaderProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return Reloader([scope] {
                fireAndForget("shell.friend_requests.reload", scope->read(friendRequestsProvider.notifier)->load());
            });
        }),
        localAgentsReloadProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return ShellReload([scope] {
                fireAndForget("shell.local_agents.refresh", scope->read(localAgentHostProbeProvider.notifier)->refresh());
            });
        }),
        downloadsSummaryProvider.overrideWith([](Ref& ref) {
            const DownloadsSummary summary{ref.watch(downloadingCountProvider), ref.watch(downloadsUnseenProvider)};
            return std::make_shared<StateController<DownloadsSummary>>(summary);
        }),
        downloadsReloadProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return ShellReload([scope] { scope->read(downloadsProvider.notifier)->refresh(); });
        }),
        deepLinkPortProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            DeepLinkPort port;
            port.directChatWith = [scope](const QString& peerId) { return directChatFor(scope->read(chatListProvider), peerId); };
            port.openAddContact = [scope](const QString& userId) {
                scope->read(addContactOpenerProvider)(userId);
            };
            port.resolveAndOpen = [scope](QString shareUrl) { return resolveShareAndOpen(scope, std::move(shareUrl)); };
            return port;
        }),
    };
}
