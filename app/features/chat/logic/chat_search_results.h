#pragma once
// What a search found: conversations by name, and messages split into text hits and file hits.
//
//   MessageHits hits = classifyMessageHits(messages, query);
//   if (matchesChatTitle(chat, query, remark)) chats.append(chat);

#include "app/core/models/chat.h"
#include "app/core/models/message.h"

#include <QList>
#include <QString>

#include <vector>

// A message and what matched in it: the whole text of a text fragment, or a file name.
struct MessageHit {
    Message message;
    QString matchedText;

    bool operator==(const MessageHit&) const = default;
};

struct ChatSearchResults {
    QList<Chat> chats;
    QList<MessageHit> messages; // text hits
    QList<MessageHit> files;    // file hits

    bool isEmpty() const { return chats.isEmpty() && messages.isEmpty() && files.isEmpty(); }
    bool operator==(const ChatSearchResults&) const = default;
};

struct MessageHits {
    QList<MessageHit> textHits;
    QList<MessageHit> fileHits;
};

// Per message at most one text hit (its first text fragment containing the query) and at most
// one file hit (its first "file" whose name contains it); a plain case-insensitive test of the
// trimmed query, in message order. A blank query finds nothing.
MessageHits classifyMessageHits(const std::vector<Message>& messages, const QString& query);

// The title, else the extra name (a friend remark), else the peer's nickname matches the query,
// pinyin-aware. A blank query matches nothing.
bool matchesChatTitle(const Chat& chat, const QString& query, const QString& extraName);
