#pragma once
// Where a conversation opens: the chat room's location from a conversation's record, the
// arguments the room reads back, and the push that never stacks two rooms.
//
//   router.push(chatRoomLocation(id, false, true, "R&D team", {}));
//   pushChatRoom(router, chatRoomLocationForChat(chat, id, me, {}, name));

#include "app/core/models/chat.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/chat_selection.h"

#include <QString>

#include <optional>

class RouterCore;

// What the room screen is opened with.
struct ChatRoomArgs {
    QString sessionId;
    QString name;
    bool isAgent = false;
    bool isGroup = false;
    QString peerId; // empty in groups and when unknown
    bool inDetailPane = false;
    QString draft;
    QString msg;

    // The message's addressee: the session in a group, else the peer (may be empty).
    QString composeToId() const { return isGroup ? sessionId : peerId; }
    QString composeChatType() const { return isGroup ? QStringLiteral("group") : QStringLiteral("direct"); }
    bool isSelfChat(const QString& ownUserId) const { return !isGroup && !peerId.isEmpty() && peerId == ownUserId; }

    static ChatRoomArgs fromSelection(const ChatSelection& selection, bool inDetailPane);
};

// From the conversation's record (none when it is not in the list), through chatRoomLocation.
QString chatRoomLocationForChat(const std::optional<Chat>& chat, const QString& conversationId, const QString& ownUserId,
                                const QString& messageId, const QString& displayName);

// True when a route on the stack is a chat room ("/chat/…"; "/chats" is none).
bool hasStackedChatRoom(const RouterCore& router);
// Back to the list first when a room is already open, then the location on top.
void pushChatRoom(RouterCore& router, const QString& location);
