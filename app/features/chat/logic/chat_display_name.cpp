/*
 * Both functions work on their arguments alone: the name is the first candidate that is not empty,
 * and each search hit lands in exactly one of two lists.
 */
#include "app/features/chat/logic/chat_display_name.h"

QString chatDisplayNameRaw(const Chat& chat, const QString& fallback, const QString& remark, const QString& selfTitle)
{
    if (chat.type == u"self") return selfTitle;
    // The title outranks the remark: title "Team" with remark "Bob" gives "Team".
    if (!chat.title.isEmpty()) return chat.title;
    if (!remark.isEmpty()) return remark;
    if (chat.peer && !chat.peer->nickname.isEmpty()) return chat.peer->nickname;
    return fallback;
}

QString chatDisplayName(const Chat& chat, const AppLocalizations& l10n, const QString& remark)
{
    return chatDisplayNameRaw(chat, l10n.chatDefaultSessionName(), remark, l10n.chatSelfChatTitle());
}

PartitionedHits partitionHitsByConversation(const QList<MessageHit>& hits, const std::optional<QString>& openChatId)
{
    PartitionedHits out;
    for (const MessageHit& hit : hits) {
        // An empty open id counts as none open. Both lists keep the order of the incoming hits.
        if (openChatId && !openChatId->isEmpty() && hit.message.chatId == *openChatId) out.current.push_back(hit);
        else out.rest.push_back(hit);
    }
    return out;
}
