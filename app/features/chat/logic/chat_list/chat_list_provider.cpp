/*
 * Wires the conversation list to the application's providers: buildChatList gathers repositories
 * and callbacks into a ChatListDeps, creates the notifier and starts the first load when a user is
 * signed in. Services taken with watch rebuild the list when they change; those taken with read do
 * not. The callbacks hold a Ref and check that it is still mounted, so work left over from a
 * replaced list ends quietly.
 */
#include "app/features/chat/logic/chat_list/chat_list_provider.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/db/app_database_wait.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/l10n/app_locale.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/next_turn.h"

const Provider<ChatAgentQuestionsClearer> chatAgentQuestionsClearerProvider{
    "chatAgentQuestionsClearer", [](Ref&) { return ChatAgentQuestionsClearer([](const QString&) {}); }};

namespace {

// Ref and id are taken by value because the coroutine can outlive the callback that started it.
Task<void> purgeStoredMessages(Ref ref, QString chatId)
{
    if (!ref.mounted()) co_return;
    auto messages = ref.read(chatMessageRepositoryProvider);
    if (!messages) co_return;
    co_await messages->deleteByChatId(chatId);
}

// Once the user's database has opened (or failed to), after the rebuild that the opening
// causes: a list replaced by that rebuild has been disposed by then.
Task<void> storeSettled(Ref ref)
{
    // Only an opening still under way is waited for; otherwise the caller goes on at once.
    if (!ref.mounted() || !ref.read(appDatabaseProvider).isLoading()) co_return;
    try {
        co_await awaitAppDatabase(ref.container());
    } catch (...) {
        // Not opened: the list runs over the network only.
    }
    co_await nextEventLoopTurn();
}

std::shared_ptr<ChatListNotifier> buildChatList(Ref& ref)
{
    ChatListDeps deps;
    deps.chats = ref.watch(chatRepositoryProvider);
    deps.cursors = ref.watch(chatCursorRepositoryProvider);
    deps.cache = ref.watch(chatListCacheRepositoryProvider);
    deps.prefs = ref.watch(chatLocalPrefsProvider);
    // Watched, not just read: signing in or out must replace the notifier, whose rows belong to
    // one user.
    const QString userId = ref.watch(authUserIdProvider);
    deps.ws = ref.read(wsSendApiProvider);
    deps.prefsSync = {ref.read(convPinnedSyncRepositoryProvider), ref.read(convHiddenSyncRepositoryProvider),
                      ref.read(convMutedSyncRepositoryProvider)};

    // Each callback resolves its service when called; a discarded build answers nothing.
    Ref at = ref;
    // An empty id from a discarded build makes steps such as markChatRead stop before they touch
    // the store.
    deps.ownUserId = [at]() -> QString { return at.mounted() ? at.read(authUserIdProvider) : QString(); };
    deps.invalidateProfile = [at](const QString& id) {
        if (!at.mounted()) return;
        // The cache entry is expired first, so a profile provider rebuilt by the invalidate finds
        // it already expired.
        if (auto cache = at.read(userCacheProvider)) cache->expireProfile(id);
        at.container().invalidate(userProfileProvider(id));
    };
    deps.peekPeer = [at](const QString& id) -> std::optional<SessionPeer> {
        if (!at.mounted()) return std::nullopt;
        auto cache = at.read(userCacheProvider);
        return cache ? cache->peek(id) : std::nullopt;
    };
    deps.purgeMessages = [at](QString chatId) { return purgeStoredMessages(at, std::move(chatId)); };
    deps.storeSettled = [at] { return storeSettled(at); };
    deps.clearAgentQuestions = [at](const QString& chatId) {
        if (at.mounted()) at.read(chatAgentQuestionsClearerProvider)(chatId);
    };

    auto notifier = ChatListNotifier::create(std::move(deps));
    // Held weakly, so the locale subscription does not prolong the life of a replaced notifier.
    std::weak_ptr<ChatListNotifier> weak = notifier;
    ref.listen(localeProvider, [weak](const LocalePref* previous, const LocalePref& next) {
        if (!previous || *previous == next) return;
        // The locale is switched before the previews are recomputed, so they are made under the
        // new language.
        setActiveAppLocale(appLocaleFor(next, systemLocales()));
        if (auto list = weak.lock()) fireAndForget("chats.relocalize", list->recomputePreviews());
    });
    if (!userId.isEmpty()) notifier->load();
    return notifier;
}

} // namespace

const NotifierProvider<ChatListNotifier> chatListProvider{"chatList", buildChatList};

ProviderOverride chatListPortBinding()
{
    // Watching the notifier hands the hub the new list after a rebuild.
    return chatListPortProvider.overrideWith(
        [](Ref& ref) { return std::shared_ptr<ChatListPort>(ref.watch(chatListProvider.notifier)); });
}
