/*
 * Translates between a conversation and the route that opens it: a selection becomes the room's
 * arguments, a chat record becomes a location string, and a push first checks the router's stack
 * for an open room. Absent optional values become empty strings.
 */
#include "app/features/chat/logic/room/chat_room_location.h"

#include "platform/router/router_core.h"

ChatRoomArgs ChatRoomArgs::fromSelection(const ChatSelection& selection, bool inDetailPane)
{
    ChatRoomArgs args;
    args.sessionId = selection.sessionId;
    args.name = selection.name;
    args.isAgent = selection.isAgent;
    args.isGroup = selection.isGroup;
    args.peerId = selection.peerId.value_or(QString());
    args.inDetailPane = inDetailPane;
    args.draft = selection.draft.value_or(QString());
    args.msg = selection.messageId.value_or(QString());
    return args;
}

QString chatRoomLocationForChat(const std::optional<Chat>& chat, const QString& conversationId, const QString& ownUserId,
                                const QString& messageId, const QString& displayName)
{
    const bool self = chat && chat->type == u"self";
    const bool isAgent = chat && chat->peer && chat->peer->isAgent();
    const bool isGroup = chat && chat->type == u"group";
    // A self chat names the user as their own peer, the equality that ChatRoomArgs::isSelfChat
    // tests. Without a record the flags stay false and the peer id empty.
    const QString peerId = self ? ownUserId : (chat && chat->peer ? chat->peer->id : QString());
    return chatRoomLocation(conversationId, isAgent, isGroup, displayName, peerId, messageId);
}

bool hasStackedChatRoom(const RouterCore& router)
{
    // The stack is flat: shell children and pushed pages are entries of their own.
    for (const RouterCore::Entry& entry : router.stack())
        if (entry.state.path.startsWith(QStringLiteral("/chat/"))) return true;
    return false;
}

void pushChatRoom(RouterCore& router, const QString& location)
{
    // Must precede the push, or the list would be navigated to over the new room.
    if (hasStackedChatRoom(router)) router.go(QStringLiteral("/chat"));
    router.push(location);
}
