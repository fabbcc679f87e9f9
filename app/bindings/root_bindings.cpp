/*
 * Gathers the overrides that join the core layers to the features in the root container. State
 * providers are watched, so a change rebuilds the bound value, while actions keep the container
 * pointer and look up their notifier when called. Incoming frames take the most involved path:
 * they are opened with the current session manager, and the resulting key steps become a write
 * plan that is stored together with the messages. Long-lived services are kept apart from the
 * overrides, as subscriptions the caller has to hold.
 */
#include "app/bindings/root_bindings.h"

#include "app/bindings/agent_management_bindings.h"
#include "app/bindings/desktop_notification_bindings.h"
#include "app/bindings/direct_chat_bindings.h"
#include "app/bindings/group_avatar_binding.h"
#include "app/bindings/history_sync_bindings.h"
#include "app/bindings/key_publication.h"
#include "app/bindings/media_bindings.h"
#include "app/bindings/local_agent_connection_bindings.h"
#include "app/bindings/shell_bindings.h"

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/providers/e2ee_app_bindings.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/agent_ask_sink.h"
#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/network/hub/permission_request_sink.h"
#include "app/core/network/hub/reloader_ports.h"
#include "app/features/agents_cloud/presentation/pending_permission_cards_binding.h"
#include "app/features/chat/data/ws_persistence_binding.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/shell/root_chat_list_port.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friend_display_providers.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/presence_provider.h"
#include "app/core/providers/typing_status_provider.h"
#include "app/core/providers/user_block_prefs_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/text/message_preview.h"
#include "app/features/agents_cloud/permission/permission_request_notifier.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/logic/messages/message_provider.h"
#include "app/features/desktop/recall/recall_purger.h"
#include "app/bindings/zandel_window_action_bindings.h"
#include "platform/async/fire_and_forget.h"
#include "app/features/chat/logic/search_providers.h"

namespace {

std::vector<ProviderOverride> rootWidgetBindings()
{
    return {
        rootChatSummaryProvider.overrideWith([](Ref& ref) {
            // Both inputs are watched, so a block or unblock recomputes the badge as well as the
            // set of blocked chats, without waiting for the chat list to change.
            const ChatListState list = ref.watch(chatListProvider);
            const QSet<QString> blocked = ref.watch(blockedUserIdsProvider);
            return RootChatSummary{unreadBadgeTotal(list, blocked), blockedChatIds(list, blocked)};
        }),
        rootChatListActionsProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            RootChatListActions actions;
            actions.load = [scope] { scope->read(chatListProvider.notifier)->load(); };
            // The id is taken by value, so it lives in the coroutine frame while the call is
            // awaited; a reference could dangle by then.
            actions.markChatRead = [scope](QString chatId) -> Task<void> {
                co_await scope->read(chatListProvider.notifier)->markChatRead(chatId);
            };
            return actions;
        }),
    };
}

std::vector<ProviderOverride> hubNeighbourBindings()
{
    return {
        presenceDispatchProvider.overrideWith([](Ref& ref) {
            // The function below shares ownership of this dispatcher. A replaced dispatcher
            // rebuilds the binding, so envelopes do not go on to the old one once the new function
            // is in use.
            std::shared_ptr<PresenceDispatcher> dispatcher = ref.watch(presenceDispatcherProvider);
            return PresenceDispatch([dispatcher](const Envelope& e) { dispatcher->dispatch(e); });
        }),
        typingApplyProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            // The notifier is looked up for each envelope, so this function need not be rebuilt
            // when typing state changes.
            return TypingApply([scope](const Envelope& e) { scope->read(typingStatusProvider.notifier)->apply(e); });
        }),
        userInvalidatorProvider.overrideWith([](Ref& ref) {
            std::shared_ptr<UserCache> cache = ref.watch(userCacheProvider);
            ProviderContainer* scope = &ref.container();
            return UserInvalidator([cache, scope](const QString& userId) {
                // The cache is cleared before the providers are invalidated. In the other order a
                // screen could resolve at once and pick up the old profile from the cache again.
                cache->expireProfile(userId);
                cache->invalidate(userId);
                // Screens showing the user resolve again instead of keeping the old profile.
                scope->invalidate(userProfileProvider(userId));
                // A separate provider for the same user, which has to be dropped along with the
                // profile or the two could disagree.
                scope->invalidate(userPeerProvider(userId));
            });
        }),
        hubBlockedUserIdsProvider.overrideWith([](Ref& ref) { return ref.watch(blockedUserIdsProvider); }),
        hubActiveChatProvider.overrideWith([](Ref& ref) { return ref.watch(activeChatProvider); }),
        hubAppResumedProvider.overrideWith([](Ref& ref) { return ref.watch(appInForegroundProvider); }),
        conversationInvalidatorProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            // Details and announcements go together, for this one chat id; the values held for
            // other chats stay.
            return ConversationInvalidator([scope](const QString& chatId) {
                scope->invalidate(conversationDetailsProvider(chatId));
                scope->invalidate(groupAnnouncementsProvider(chatId));
            });
        }),
    };
}

} // namespace

ProviderOverride wsDecryptBinding()
{
    return wsDecryptProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        WsDecryptBinding binding;
        // Gives a plain pointer without ownership, null while there is no manager. The stage below
        // takes it as a mark of which manager was current when the frame came in, and does not
        // rely on it to keep the manager alive.
        binding.sessionManager = [scope] { return scope->read(sessionManagerProvider).get(); };
        // Each ratchet step is saved in the transaction that stores the message it opened: one
        // disk flush for a batch, and no step on disk ahead of (or behind) its message.
        DecryptPipeline::Stage stage = DecryptPipeline::stage([scope] { return scope->read(resolvedDeviceIdProvider); },
                                                              DecryptPipeline::StepSave::withMessage);
        binding.saveSteps = [scope](std::vector<RatchetStepRef> steps) -> Task<SqlWritePlan> {
            std::shared_ptr<SessionManager> held = scope->read(sessionManagerProvider);
            // Without a manager, as after sign-out, there is nothing to save the steps with, so
            // the plan is empty.
            if (!held) co_return SqlWritePlan();
            // This makes a plan and does not write by itself, which lets the steps join the
            // transaction of the messages. The shared pointer keeps the manager alive while the
            // plan is made.
            SqlWritePlan plan = co_await held->planSaveWithMessages(std::move(steps));
            co_return plan;
        };
        // The manager is held for the whole step; one replaced since the frame arrived (sign-out,
        // another user) is not used, and the frame gets its placeholder instead.
        binding.stage = [scope, stage](Envelope frame, SessionManager* sessions) -> Task<Envelope> {
            std::shared_ptr<SessionManager> held = scope->read(sessionManagerProvider);
            // The given pointer is compared and not dereferenced, since its manager may be gone.
            // If the frame came in under manager A and B is current now, the pointers differ and
            // the stage gets null; if A is still current, the stage uses it.
            SessionManager* use = held.get() == sessions ? sessions : nullptr;
            // Awaited inside this coroutine and not passed on as a task, because the shared
            // pointer above must live until the stage is done.
            Envelope out = co_await stage(std::move(frame), use);
            co_return out;
        };
        return binding;
    });
}

std::vector<ProviderSubscription> keepSignedInServices(ProviderContainer& scope)
{
    // The caller has to keep the returned subscriptions: the publication and the refills last as
    // long as they do.
    std::vector<ProviderSubscription> keep = keepKeysPublished(scope);
    // The loop runs over a temporary vector, which lives until the loop ends, so its elements can
    // be moved out into the joint list.
    for (ProviderSubscription& s : keepHistorySyncAttached(scope)) keep.push_back(std::move(s));
    return keep;
}

std::vector<ProviderOverride> rootScopeBindings()
{
    // Single overrides are listed in place; groups that come as vectors are appended below, so
    // that the container receives one flat list.
    std::vector<ProviderOverride> overrides{
        sessionDatabaseBinding(),
        wsEncryptionProvider.overrideWith(e2eeWsBindingFrom),
        wsDecryptBinding(),
        zandelWindowActionsBinding(),
        repositoryPersistenceBinding(),
        chatMessageSinkBinding(),
        recallPurgerBinding(),
        recalledMessagesBinding(),
        viewerFileForwardBinding(),
        chatListPortBinding(),
        directChatServicesBinding(),
        chatBodyPreviewProvider.overrideWithValue(
            [](const QString& body, const std::optional<QString>& metadata) { return previewFromBodyJson(body, metadata); }),
        agentAskSinkProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<AgentAskSink> { return ref.watch(agentAskInboxProvider.notifier); }),
        permissionRequestSinkProvider.overrideWith([](Ref& ref) -> std::shared_ptr<PermissionRequestSink> {
            // The notifier itself serves as the sink, seen through its interface, so a request
            // from the hub lands in the same state the screens watch. The ask inbox above is bound
            // in the same way.
            return ref.watch(permissionRequestProvider.notifier);
        }),
        chatAgentQuestionsClearerProvider.overrideWith([](Ref& ref) {
            // The pointer is kept and the inbox looked up at the call, so making this function
            // does not by itself create the inbox.
            ProviderContainer* scope = &ref.container();
            return ChatAgentQuestionsClearer(
                [scope](const QString& chatId) { scope->read(agentAskInboxProvider.notifier)->clearForChat(chatId); });
        }),
        searchFriendRemarksProvider.overrideWith([](Ref& ref) { return ref.watch(friendRemarkProvider); }),
        friendsReloaderProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            // A reload starts the load and returns at once. The label names the task, and the
            // caller learns neither its end nor its failure; the moments feed below does the same.
            return Reloader(
                [scope] { fireAndForget("contacts.friends.reload", scope->read(friendsProvider.notifier)->load()); });
        }),
        momentsFeedReloaderProvider.overrideWith([](Ref& ref) {
            ProviderContainer* scope = &ref.container();
            return Reloader([scope] { fireAndForget("moments.feed.reload", scope->read(momentFeedProvider.notifier)->load()); });
        }),
        searchableChatsProvider.overrideWith([](Ref& ref) {
            // Watched, so the searchable set follows the chat list. The purged ids are turned into
            // a set, which drops duplicates and makes the lookup by id quick.
            const ChatListState list = ref.watch(chatListProvider);
            return SearchableChats{list.items, QSet<QString>(list.purgedIds.begin(), list.purgedIds.end())};
        }),
    };
    // Each group is returned by value and belongs to nobody else, so its overrides are moved and
    // not copied.
    for (ProviderOverride& o : e2eeAppBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : hubNeighbourBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : rootWidgetBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : desktopNotificationBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : localAgentConnectionBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : shellBindings()) overrides.push_back(std::move(o));
    // One override and not a group, hence no loop; the same holds for the permission cards at the
    // end.
    overrides.push_back(groupAvatarSourcesBinding());
    for (ProviderOverride& o : agentManagementBindings()) overrides.push_back(std::move(o));
    for (ProviderOverride& o : historySyncBindings()) overrides.push_back(std::move(o));
    overrides.push_back(pendingPermissionCardsBinding());
    return overrides;
}
