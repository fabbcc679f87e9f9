#pragma once
// The last messages an identity's account received, per conversation, in memory only: 50 per
// conversation and 24 conversations, the one that heard nothing longest dropped first.
//
//   retention.add({chatId, senderName, text, now, messageId});
//   const QString text = renderRetained(retention.recent(chatId, 20), chatId);

#include <QDateTime>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

struct RetainedMessage {
    QString chatId;
    QString senderName;
    QString text;
    QDateTime at;
    // The service's id; a message of an id already kept is not kept again.
    QString messageId;
};

class InboundRetention {
public:
    static constexpr int kPerChat = 50;
    static constexpr int kMaxChats = 24;

    void add(const RetainedMessage& message);
    // The last `limit` messages (at least 1), oldest first.
    QList<RetainedMessage> recent(const QString& chatId, int limit) const;
    int chatCount() const { return static_cast<int>(chats_.size()); }

private:
    std::vector<std::pair<QString, QList<RetainedMessage>>> chats_; // least recent first
};

QString renderRetained(const QList<RetainedMessage>& messages, const QString& conversation);
