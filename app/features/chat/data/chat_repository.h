#pragma once
// Conversations as the service lists them: the user's list page by page, and one conversation
// by id with its peer filled in from the participants when the service leaves it out.
//
//   ChatListPage page = co_await repo.listChats({.before = cursor});
//   std::optional<Chat> chat = co_await repo.fetchConversation(chatId, myId);

#include "app/core/models/chat.h"
#include "app/core/network/api_client.h"

#include <QList>
#include <QString>

#include <optional>

struct ChatListPage {
    QList<Chat> conversations; // in the service's order
    std::optional<QString> nextBefore;
    bool hasMore = false; // nextBefore present and not empty

    bool operator==(const ChatListPage&) const = default;
};

struct ChatListQuery {
    std::optional<QString> before; // sent only when not empty
    int limit = 30;
};

class ChatRepository {
public:
    explicit ChatRepository(ApiClient& api) : api_(&api) {}

    // Service errors, transport failures and ill-shaped data reach the caller.
    Task<ChatListPage> listChats(ChatListQuery query = {});
    // Absent when the service gives no conversation.
    Task<std::optional<Chat>> fetchConversation(QString chatId, QString ownUserId);

    // A direct conversation without a peer gets one from "participants": the first other user,
    // or type "self" when the user is the only participant.
    static Chat withInferredPeer(Chat chat, const Json& conversation, const QString& ownUserId);

private:
    ApiClient* api_;
};
