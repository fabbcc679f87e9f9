#pragma once
// The app-wide conversation list: one notifier per signed-in user and per state of the
// database, and the hub's binding to it.
//
//   ProviderContainer scope({chatListPortBinding(), ...});
//   ChatListState list = scope.read(chatListProvider);
//   co_await scope.read(chatListProvider.notifier)->markChatRead(chatId);

#include "app/features/chat/logic/chat_list/chat_list_notifier.h"
#include "platform/state/state.h"

#include <functional>

// Clears a conversation's pending agent questions; bound by the application to the agent-ask
// inbox, a no-op until then.
using ChatAgentQuestionsClearer = std::function<void(const QString& chatId)>;
extern const Provider<ChatAgentQuestionsClearer> chatAgentQuestionsClearerProvider;

extern const NotifierProvider<ChatListNotifier> chatListProvider;

// Binds the hub's chatListPortProvider to the list notifier; for the root scope's overrides.
ProviderOverride chatListPortBinding();
