#pragma once
// Answering an agent's question card: a text reply to the question message, sent into the
// conversation that holds it.

#include "app/core/models/chat.h"
#include "app/core/models/message.h"
#include "app/core/models/reply_ref.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <optional>

// The reply to the question, or none when it has no id yet.
std::optional<ReplyRef> askAnswerReplyRef(const Message& question);

struct AskAnswerTarget {
    QString chatType;
    QString peerId;
    bool operator==(const AskAnswerTarget&) const = default;
};

// A question asked in a group is answered in that group; elsewhere the answer goes straight
// to the agent that asked.
AskAnswerTarget askAnswerTarget(const Message& question, const QList<Chat>& chats);

// Sends the answer through the question's conversation. Without a reply reference the
// conversation's reply draft is taken as for any text.
Task<void> sendAgentAskAnswer(ProviderContainer& scope, Message question, QString answer);
