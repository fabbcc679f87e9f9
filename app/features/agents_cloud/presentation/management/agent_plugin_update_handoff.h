#pragma once
// Hands a plug-in update to the agent: the update's instruction becomes the draft of the
// owner's chat with the agent (the open one, or the chat opened for it), for the owner to send.

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QPointer>
#include <QString>

class QWidget;

// userId: the agent's chat account, or empty (the agent id then finds the chat).
Task<void> applyAgentPluginUpdatePrompt(QPointer<QWidget> context, ProviderContainer* scope, QString agentId, QString userId,
                                        QString prompt);
