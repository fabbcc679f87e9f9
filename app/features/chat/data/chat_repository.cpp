/*
 * Reads conversations from the service and decodes the JSON replies into Chat values. A list page
 * carries its own cursor, which the caller passes back as `before` to get the following page. A
 * single fetch also hands the raw conversation JSON to the peer inference, which reads the
 * participants from there.
 */
#include "app/features/chat/data/chat_repository.h"

#include "app/core/models/wire_json.h"
#include "app/features/chat/data/conversation_path.h"

Task<ChatListPage> ChatRepository::listChats(ChatListQuery query)
{
    HttpQuery params{{QStringLiteral("limit"), QString::number(query.limit)}};
    if (query.before && !query.before->isEmpty()) params.append({QStringLiteral("before"), *query.before});
    const Json envelope = co_await api_->get(QStringLiteral("/conversations"), params);

    const Json& data = wire::requireObject(envelope, "data");
    ChatListPage page;
    std::vector<Chat> chats = json::readList(data, "conversations", [](const Json& c) { return Chat::fromJson(c); });
    for (Chat& chat : chats) page.conversations.append(std::move(chat));
    page.nextBefore = wire::optText(data, "next_before");
    // An empty cursor ends the paging just as a missing one does, though nextBefore then still
    // holds the empty text.
    page.hasMore = page.nextBefore && !page.nextBefore->isEmpty();
    co_return page;
}

Task<std::optional<Chat>> ChatRepository::fetchConversation(QString chatId, QString ownUserId)
{
    const Json envelope = co_await api_->get(conversationPath(chatId));
    const Json* data = json::find(envelope, "data");
    if (!data) co_return std::nullopt;
    const Json* conversation = json::find(json::asObject(*data, "data"), "conversation");
    if (!conversation) co_return std::nullopt;
    Chat chat = Chat::fromJson(*conversation);
    co_return withInferredPeer(std::move(chat), *conversation, ownUserId);
}

Chat ChatRepository::withInferredPeer(Chat chat, const Json& conversation, const QString& ownUserId)
{
    // Without the user's own id the first participant could be the user, who would then become
    // their own peer.
    if (chat.peer || !chat.isDirect() || ownUserId.isEmpty()) return chat;
    const Json* participants = json::find(conversation, "participants");
    if (!participants) return chat;
    const Json& list = json::asArray(*participants, "participants");

    QList<QString> others;
    for (const Json& p : list) {
        if (!p.is_object()) continue;
        const QString id = wire::optAnyText(p, "user_id").value_or(QString());
        if (!id.isEmpty() && id != ownUserId) others.append(id);
    }
    if (!others.isEmpty())
        return chat.copyWith({.peer = ChatPeer{.id = others.first(), .nickname = {}, .avatarUrl = std::nullopt,
                                               .type = QStringLiteral("user")}});
    // No other user was found. For own id u1, [u1, u2, u3] gives peer u2, [u1] gives type "self",
    // and [] leaves the chat as it came.
    if (!list.empty()) return chat.copyWith({.type = QStringLiteral("self")});
    return chat;
}
