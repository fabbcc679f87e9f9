/*
 * Implements the conversation state as a value that is copied and changed, never edited in place
 * by copyWith. A message list given to copyWith passes through normalize, which removes repeated
 * ids and then orders by time. Tracked streams live in a small list in insertion order, searched
 * from the front and trimmed by the caller through capTo.
 */
#include "app/features/chat/logic/messages/message_state.h"

#include <QSet>

#include <algorithm>

// The pointer is into the map's own storage and does not survive a change to the map.
const Message* StreamingMap::find(const QString& id) const
{
    for (const Entry& e : entries_) {
        if (e.first == id) return &e.second;
    }
    return nullptr;
}

// A known id keeps its position, so growing a stream does not make it younger for capTo.
void StreamingMap::set(const QString& id, Message message)
{
    for (Entry& e : entries_) {
        if (e.first == id) {
            e.second = std::move(message);
            return;
        }
    }
    entries_.emplace_back(id, std::move(message));
}

void StreamingMap::remove(const QString& id)
{
    std::erase_if(entries_, [&](const Entry& e) { return e.first == id; });
}

// Drops from the front, where the oldest entries are: with 7 entries and a cap of 5, the first 2
// go.
void StreamingMap::capTo(size_t cap)
{
    if (entries_.size() <= cap) return;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - cap));
}

MessageState MessageState::copyWith(MessageStateChanges changes) const
{
    MessageState next = *this;
    if (changes.items) next.items = normalize(std::move(*changes.items));
    if (changes.streamingById) next.streamingById = std::move(*changes.streamingById);
    if (changes.pendingTraceToClient) next.pendingTraceToClient = std::move(*changes.pendingTraceToClient);
    if (changes.reactionsByMsg) next.reactionsByMsg = std::move(*changes.reactionsByMsg);
    if (changes.myReactionByMsg) next.myReactionByMsg = std::move(*changes.myReactionByMsg);
    if (changes.seeded) next.seeded = *changes.seeded;
    return next;
}

QList<Message> MessageState::normalize(QList<Message> items)
{
    items = dedupById(std::move(items));
    // Checking first costs one pass and spares the sort when a new message simply lands at the
    // end.
    if (isOrdered(items)) return items;
    std::sort(items.begin(), items.end(), [](const Message& a, const Message& b) { return compare(a, b) < 0; });
    return items;
}

QList<Message> MessageState::dedupById(QList<Message> items)
{
    // A first pass only looks for a repeat, so a list without one is returned as it came. Messages
    // with an empty id are not compared and all stay. With ids a, b, a the result is b and the
    // second a.
    QSet<QString> seen;
    bool duplicate = false;
    for (const Message& m : std::as_const(items)) {
        if (m.id.isEmpty()) continue;
        if (seen.contains(m.id)) {
            duplicate = true;
            break;
        }
        seen.insert(m.id);
    }
    if (!duplicate) return items;

    // Backwards, so the copy nearest the end is the one kept.
    seen.clear();
    QList<Message> kept;
    kept.reserve(items.size());
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const Message& m = items.at(i);
        if (!m.id.isEmpty()) {
            if (seen.contains(m.id)) continue;
            seen.insert(m.id);
        }
        kept.append(m);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool MessageState::isOrdered(const QList<Message>& items)
{
    for (qsizetype i = 1; i < items.size(); ++i) {
        if (compare(items.at(i - 1), items.at(i)) > 0) return false;
    }
    return true;
}

int MessageState::compare(const Message& a, const Message& b)
{
    // Time decides first and the id settles ties, so messages of the same millisecond keep the
    // same order at each sort.
    if (a.emittedAt != b.emittedAt) return a.emittedAt < b.emittedAt ? -1 : 1;
    // QString's default comparison is by UTF-16 code units.
    return QString::compare(a.id, b.id, Qt::CaseSensitive);
}
