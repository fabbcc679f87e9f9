/*
 * Computes a conversation's encryption status from the local policy and the peer's published keys,
 * and finds a group's avatar URL. Each status evaluation arms a timer that drops the fetcher's
 * entry for the peer and invalidates the provider, so the next evaluation asks again and arms its
 * own timer. The avatar lookup goes through a narrower provider over the chat list before it turns
 * to the details cache.
 */
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"

#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/providers/api_client_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/network/api_client.h"
#include "app/features/chat/logic/conversation_details_cache.h"
#include "platform/time/clock.h"

// Compares the same four fields as operator==, so two keys are equivalent in an ordered container
// exactly when they are equal. A field added to the struct must be added here too.
std::strong_ordering ChatEncryptionKey::operator<=>(const ChatEncryptionKey& other) const
{
    if (auto c = chatId.compare(other.chatId); c != 0) return c <=> 0;
    if (auto c = chatType.compare(other.chatType); c != 0) return c <=> 0;
    if (auto c = peerUserId.compare(other.peerUserId); c != 0) return c <=> 0;
    return peerIsAgent <=> other.peerIsAgent;
}

const Provider<int64_t> bannerRefreshIntervalProvider{"bannerRefreshInterval", [](Ref&) { return int64_t(15'000); }};

const Provider<std::shared_ptr<BundleFetcher>> bundleFetcherProvider{
    "bundleFetcher", [](Ref& ref) -> std::shared_ptr<BundleFetcher> {
        auto api = ref.watch(apiClientProvider);
        if (!api) return nullptr;
        struct Holder {
            std::shared_ptr<ApiClient> api;
            BundleFetcher fetcher;
        };
        // The returned pointer addresses the fetcher but owns the whole Holder, so the ApiClient
        // lives as long as anyone keeps the fetcher. Members are destroyed in reverse order, which
        // ends the fetcher before the client it uses.
        auto holder = std::shared_ptr<Holder>(new Holder{api, BundleFetcher(api->httpClient())});
        return std::shared_ptr<BundleFetcher>(holder, &holder->fetcher);
    }};

const FutureProviderFamily<ChatEncryptionStatus, ChatEncryptionKey> chatEncryptionStatusProvider{
    "chatEncryptionStatus",
    [](Ref& ref, const ChatEncryptionKey& keyArg) -> Task<ChatEncryptionStatus> {
        // The arguments are references: copied before the first wait.
        const ChatEncryptionKey key = keyArg;
        const int64_t interval = ref.watch(bannerRefreshIntervalProvider);
        auto fetcher = ref.watch(bundleFetcherProvider);
        auto policy = ref.read(e2eePolicyProvider);
        if (interval > 0) {
            // Armed before the first wait, so the interval runs from the start of the evaluation,
            // not from its answer.
            auto timer = std::make_shared<TimerHandle>(Clock::current().schedule(interval, [ref, fetcher, key] {
                if (fetcher) fetcher->invalidate(key.peerUserId);
                if (ref.mounted()) ref.invalidateSelf();
            }));
            ref.onDispose([timer] { timer->cancel(); });
        }
        const bool enabled = policy ? co_await policy->isEnabled() : false;
        // Stays empty for an agent peer or without a fetcher, which keeps "not asked" apart from
        // "has no keys".
        std::optional<bool> peerHasKeys;
        if (!key.peerIsAgent && fetcher) peerHasKeys = co_await fetcher->hasAnyBundle(key.peerUserId);
        co_return chatEncryptionStatusFor(key.peerIsAgent, enabled, peerHasKeys);
    },
    Lifetime::autoDispose};

namespace {
// The listed row's URL only, so the URL provider does not rebuild on unrelated list changes.
const ProviderFamily<std::optional<QString>, QString> listedAvatarUrlProvider{
    "listedGroupAvatarUrl", [](Ref& ref, const QString& groupId) -> std::optional<QString> {
        const ChatListState state = ref.watch(chatListProvider);
        const Chat* row = state.find(groupId);
        return row ? std::optional<QString>(row->avatarUrl) : std::nullopt;
    }};
} // namespace

const ProviderFamily<QString, QString> groupAvatarUrlProvider{
    "groupAvatarUrl", [](Ref& ref, const QString& groupId) -> QString {
        if (const std::optional<QString> listed = ref.watch(listedAvatarUrlProvider(groupId))) return *listed;
        auto details = ref.read(conversationDetailsCacheProvider);
        // The cache is read, not watched: details stored later do not by themselves recompute the
        // URL.
        const auto entry = details ? details->get(groupId) : std::nullopt;
        return entry ? entry->avatarUrl : QString();
    }};
