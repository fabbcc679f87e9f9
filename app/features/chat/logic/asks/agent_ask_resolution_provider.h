#pragma once
// The answers to agent questions that a conversation's transcript holds: ask id → outcome
// ("allow", "deny", "choice:2", …), the latest answer winning. Only reply markers of the agent
// that asked the question, or of the signed-in user, count, so another member of the
// conversation cannot settle the owner's questions.

#include "platform/state/state.h"

#include <QMap>
#include <QString>

using AgentAskResolutions = QMap<QString, QString>;

extern const ProviderFamily<AgentAskResolutions, QString> agentAskResolutionProvider;
