/*
 * Works out whom an answer goes to and which message it quotes, then sends it through the message
 * notifier of the question's chat.
 */
#include "app/features/chat/logic/asks/agent_ask_answer.h"

#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"

std::optional<ReplyRef> askAnswerReplyRef(const Message& question)
{
    if (question.id.isEmpty()) return std::nullopt;
    return ReplyRef::quoting(question);
}

// With "g1" listed as a group, a question there gives {"group", "g1"}. A chat missing from the
// list counts as direct, so the answer goes to the sender.
AskAnswerTarget askAnswerTarget(const Message& question, const QList<Chat>& chats)
{
    for (const Chat& chat : chats) {
        if (chat.id == question.chatId && chat.type == QLatin1String("group")) {
            return AskAnswerTarget{chat.type, chat.id};
        }
    }
    return AskAnswerTarget{QStringLiteral("direct"), question.senderId};
}

// The question and answer are taken by value to survive the await.
Task<void> sendAgentAskAnswer(ProviderContainer& scope, Message question, QString answer)
{
    const AskAnswerTarget target = askAnswerTarget(question, scope.read(chatListProvider).items);
    auto chat = scope.read(messageProvider(question.chatId).notifier);
    // Named first: GCC 12 can destroy a temporary argument of a co_await twice.
    std::optional<ReplyRef> replyTo = askAnswerReplyRef(question);
    Task<void> sending = chat->sendText(std::move(answer), target.chatType, target.peerId, std::move(replyTo));
    co_await sending;
}
