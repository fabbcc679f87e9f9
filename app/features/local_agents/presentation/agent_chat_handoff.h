#pragma once
// The common end of every flow that brings an agent to the user: close the flow's routes,
// reload the conversation and friend lists, mark the agent as just paired for 120 s, then open
// its conversation in the right pane (wide windows) or as a page (narrow ones).
//
//   finishAndOpenChat(this, name, userId, 1, scope, conversationId);

#include "platform/state/state.h"

#include <QString>

class QWidget;

// The chat route a narrow window pushes: the name URI-encoded, the ids as they are.
QString agentHandoffChatLocation(const QString& conversationId, const QString& name, const QString& userId);

void finishAndOpenChat(QWidget* context, const QString& name, const QString& userId, int popCount,
                       ProviderContainer& scope, const QString& conversationId);
