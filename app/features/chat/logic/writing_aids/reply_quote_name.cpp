/*
 * Picks the quoted sender's name from live sources in steps, where a later step fills an empty
 * name or replaces an earlier one.
 */
#include "app/features/chat/logic/writing_aids/reply_quote_name.h"

#include "app/core/providers/user_cache.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/contacts/logic/friend_display_providers.h"

QString watchReplyQuoteName(const Ref& ref, const ReplyQuoteNameKey& key)
{
    QString name;
    if (!key.senderId.isEmpty()) {
        name = key.direct ? watchFriendDisplay(ref, key.senderId).name : watchProfileDisplay(ref, key.senderId).name;
        if (name.isEmpty()) name = key.nickName;
        // Checked last because it overrides the other sources. A nickname of only white space
        // trims to empty and leaves the name found so far.
        if (!key.chatId.isEmpty()) {
            const QString nick = watchGroupNickname(ref, key.chatId, key.senderId).trimmed();
            if (!nick.isEmpty()) name = nick;
        }
    } else {
        name = key.nickName;
    }
    return name;
}

const ProviderFamily<QString, ReplyQuoteNameKey> replyQuoteNameProvider{
    "replyQuoteName", [](Ref& ref, const ReplyQuoteNameKey& key) { return watchReplyQuoteName(ref, key); },
    Lifetime::autoDispose};
