/*
 * Finds positions in a message list by linear scans; the split and the count depend on list order,
 * while the first unread is chosen by time and id wherever it stands.
 */
#include "app/features/chat/logic/transcript/transcript_position.h"

qsizetype historySplitIndex(const QList<Message>& messages, std::optional<int64_t> markerTime,
                            const std::optional<QString>& markerId)
{
    if (!markerTime) return messages.size();
    qsizetype count = 0;
    for (const Message& m : messages) {
        // Stopping at the first later message needs a list sorted by time, then id. With marker
        // (100, "m5"), "m5" stays before the split and "m6" at 100 falls after it; without a
        // marker id, everything at 100 stays before.
        const bool after = m.emittedAt > *markerTime
                           || (m.emittedAt == *markerTime && markerId && QString::compare(m.id, *markerId) > 0);
        if (after) break;
        ++count;
    }
    return count;
}

int newUnreadBelow(const QList<Message>& messages, const std::optional<QString>& anchorId, const QString& ownUserId,
                   const QSet<QString>& seenIds)
{
    if (!anchorId) return 0;
    qsizetype i = 0;
    while (i < messages.size() && messages.at(i).id != *anchorId) ++i;
    // An anchor no longer in the list counts as nothing new.
    if (i == messages.size()) return 0;
    int count = 0;
    for (++i; i < messages.size(); ++i) {
        const Message& m = messages.at(i);
        if (m.senderId != ownUserId && !seenIds.contains(m.id)) ++count;
    }
    return count;
}

std::optional<QString> firstUnreadMsgId(const QList<Message>& messages, const QString& ownUserId, int64_t watermarkMs)
{
    if (ownUserId.isEmpty()) return std::nullopt;
    const Message* best = nullptr;
    for (const Message& m : messages) {
        if (m.id.isEmpty() || m.senderId == ownUserId || m.emittedAt <= watermarkMs) continue;
        // Equal times go to the smaller id, so the result does not depend on list order.
        if (!best || m.emittedAt < best->emittedAt || (m.emittedAt == best->emittedAt && QString::compare(m.id, best->id) < 0))
            best = &m;
    }
    if (!best) return std::nullopt;
    return best->id;
}
