#pragma once
// The name a reply quote shows for the quoted sender: the friend remark in a direct chat, else
// the profile name, else the nickname the reference carries; a group nickname wins over both.
//
//   QString name = scope.read(replyQuoteNameProvider({chatId, senderId, nick, direct}));

#include "platform/state/state.h"

#include <QString>

#include <tuple>

struct ReplyQuoteNameKey {
    QString chatId;   // empty: no group nickname is looked up
    QString senderId; // empty: the nickname alone
    QString nickName;
    bool direct = false;

    bool operator<(const ReplyQuoteNameKey& o) const
    {
        return std::tie(chatId, senderId, nickName, direct) < std::tie(o.chatId, o.senderId, o.nickName, o.direct);
    }
    bool operator==(const ReplyQuoteNameKey&) const = default;
};

QString watchReplyQuoteName(const Ref& ref, const ReplyQuoteNameKey& key);
extern const ProviderFamily<QString, ReplyQuoteNameKey> replyQuoteNameProvider;
