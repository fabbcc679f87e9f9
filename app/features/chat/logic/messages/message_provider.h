#pragma once
// The conversation engine's providers: each conversation's messages (messageProvider, in
// message_notifier.h), whether an agent of a conversation is busy, and the realtime hub's
// binding to the conversations' notifiers.
//
//   ProviderContainer scope({chatMessageSinkBinding(), ...});
//   bool busy = scope.read(agentThinkingProvider(chatId));

#include "app/features/chat/logic/messages/message_notifier.h"
#include "platform/state/state.h"

#include <QString>

// True while an agent of the conversation is typing or one of its tracked streams is open.
extern const ProviderFamily<bool, QString> agentThinkingProvider;

// Binds the hub's chatMessageSinkResolverProvider to messageProvider, creating a
// conversation's notifier on first use; for the root scope's overrides.
ProviderOverride chatMessageSinkBinding();
