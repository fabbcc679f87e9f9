/*
 * Adapts the conversation list's state to the callbacks a mute switch needs, so that reading,
 * toggling and listening all go through the same provider.
 */
#include "app/features/chat/presentation/chat_mute_switch.h"

#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "platform/async/fire_and_forget.h"

MuteSwitchSource chatListMuteSource(ProviderContainer& scope)
{
    // The callbacks keep this pointer, so the container has to outlive the source and its copies.
    ProviderContainer* container = &scope;
    return {
        .isMuted = [container](const QString& chatId) { return container->read(chatListProvider).mutedIds.contains(chatId); },
        .toggleMute =
            [container](const QString& chatId) {
                fireAndForget("chats.mute", container->read(chatListProvider.notifier)->toggleMute(chatId));
            },
        .listen = [container](std::function<void()> changed) {
            return container->listen(chatListProvider, [changed](const ChatListState&) { changed(); });
        },
    };
}
