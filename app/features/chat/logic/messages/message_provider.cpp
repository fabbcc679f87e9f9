/*
 * Derives a conversation's busy flag from two watched sources and connects the realtime hub to the
 * notifiers. Typing entries are matched by conversation and expiry time, while open streams come
 * through an intermediate provider that reduces the message state to one bool. The sink binding
 * looks a notifier up only when the hub asks for a conversation.
 */
#include "app/features/chat/logic/messages/message_provider.h"

#include "app/core/providers/typing_status_provider.h"
#include "platform/time/clock.h"

const NotifierProviderFamily<MessageNotifier, QString> messageProvider{"message"};

namespace {

bool anyStreamOpen(const MessageState& state)
{
    for (const auto& [id, m] : state.streamingById.entries()) {
        if (m.streaming.status == StreamingStatus::streaming) return true;
    }
    return false;
}

// The part of a conversation's state the thinking flag needs, so the flag is not recomputed on
// every transcript change.
const ProviderFamily<bool, QString> anyStreamOpenProvider{
    "anyStreamOpen", [](Ref& ref, const QString& chatId) { return anyStreamOpen(ref.watch(messageProvider(chatId))); },
    Lifetime::autoDispose};

} // namespace

const ProviderFamily<bool, QString> agentThinkingProvider{
    "agentThinking",
    [](Ref& ref, const QString& chatId) {
        // The separator closes the id, so conversation "a1" does not match a key that starts with
        // "a12::".
        const QString prefix = chatId + QStringLiteral("::");
        const int64_t now = Clock::current().nowMs();
        // Watched before any early answer, so that both sources keep the value current.
        const bool typing = [&] {
            const auto& expiries = ref.watch(typingStatusProvider).expiries;
            for (auto it = expiries.cbegin(); it != expiries.cend(); ++it) {
                if (it.key().startsWith(prefix) && it.value() > now) return true;
            }
            return false;
        }();
        const bool streaming = ref.watch(anyStreamOpenProvider(chatId));
        return typing || streaming;
    },
    Lifetime::autoDispose};

ProviderOverride chatMessageSinkBinding()
{
    return chatMessageSinkResolverProvider.overrideWith([](Ref& ref) -> ChatMessageSinkResolver {
        // The resolver is called after this function has returned, so it captures the container
        // and not the ref.
        ProviderContainer* scope = &ref.container();
        return [scope](const QString& chatId) -> std::shared_ptr<ChatMessageEventSink> {
            return scope->read(messageProvider(chatId).notifier);
        };
    });
}
