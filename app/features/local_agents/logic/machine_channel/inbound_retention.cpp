/*
 * Keeps the latest messages of the latest conversations in memory and renders them as text. The
 * conversations are stored in order of their last new message, the longest silent first, and each
 * one's messages run from oldest to newest. Both limits therefore drop entries from the front.
 */
#include "app/features/local_agents/logic/machine_channel/inbound_retention.h"

#include <QStringList>

void InboundRetention::add(const RetainedMessage& message)
{
    QList<RetainedMessage> list;
    for (auto it = chats_.begin(); it != chats_.end(); ++it)
        if (it->first == message.chatId) {
            // The scope's link and a local agent on the same account both hear the message.
            if (!message.messageId.isEmpty())
                for (const RetainedMessage& kept : it->second)
                    if (kept.messageId == message.messageId) return;
            // The conversation is taken out and appended again below, which makes it the most
            // recent. The erase invalidates the iterator, so the loop must end here.
            list = std::move(it->second);
            chats_.erase(it);
            break;
        }
    list.append(message);
    while (list.size() > kPerChat) list.removeFirst();
    // Trimmed after the append, so the conversation just heard is at the back and the longest
    // silent one goes first.
    chats_.emplace_back(message.chatId, std::move(list));
    while (static_cast<int>(chats_.size()) > kMaxChats) chats_.erase(chats_.begin());
}

QList<RetainedMessage> InboundRetention::recent(const QString& chatId, int limit) const
{
    // A limit of zero or less counts as 1. With 5 messages a limit of 2 starts at index 3, and a
    // limit of 9 starts at 0 and returns them all.
    const int n = std::max(1, limit);
    for (const auto& [id, list] : chats_)
        if (id == chatId) return list.mid(std::max<qsizetype>(0, list.size() - n));
    return {};
}

QString renderRetained(const QList<RetainedMessage>& messages, const QString& conversation)
{
    const QString cap = QString::number(InboundRetention::kPerChat);
    if (messages.isEmpty())
        return QStringLiteral("EMPTY: nothing retained for ") + conversation +
               QStringLiteral(". Retention is in-memory only — it starts when the Halvorn desktop app starts and "
                              "holds at most ") +
               cap +
               QStringLiteral(" recent messages per conversation, so this means no messages arrived while the app "
                              "has been running (or they have already rotated out).");
    QString out = QStringLiteral("Recent messages in ") + conversation +
                  QStringLiteral(" (in-memory retention, newest last, at most ") + cap + QStringLiteral(" kept):");
    // The first 16 characters of the ISO time keep the date, hours and minutes and cut off the
    // seconds.
    for (const RetainedMessage& m : messages)
        out += QStringLiteral("\n[") + m.at.toLocalTime().toString(Qt::ISODate).left(16) +
               QStringLiteral("] ") + m.senderName + QStringLiteral(": ") + m.text;
    return out;
}
