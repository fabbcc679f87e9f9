/*
 * Checks the cheap facts first, then the chat list, then the sender's profile. Whatever cannot be
 * established, such as an unlisted chat or an unknown sender, counts as a no.
 */
#include "app/features/chat/logic/asks/agent_ask_card_enabled.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/known_user_profile.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"

bool agentAskCardEnabled(ProviderContainer& scope, const Message& message, bool isOwn)
{
    if (isOwn || message.senderId.isEmpty()) return false;
    bool listedDirect = false;
    for (const Chat& chat : scope.read(chatListProvider).items)
        if (chat.id == message.chatId) listedDirect = chat.type != QLatin1String("group");
    if (!listedDirect) return false;
    const std::optional<UserProfile> sender = knownUserProfile(scope, message.senderId);
    return sender && sender->isMyAgent(scope.read(authUserIdProvider));
}
