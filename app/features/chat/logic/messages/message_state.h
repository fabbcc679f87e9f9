#pragma once
// What one conversation's message notifier publishes: the transcript the chat room shows, the
// agent streams being followed, own sends awaiting acknowledgement and the reactions. Every
// change is a new value; `items` is always free of duplicate ids and in time order.
//
//   MessageState next = state.copyWith({.items = items, .seeded = true});

#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Message id to message, in insertion order; small (at most 32 entries).
class StreamingMap {
public:
    using Entry = std::pair<QString, Message>;

    const Message* find(const QString& id) const;
    bool contains(const QString& id) const { return find(id) != nullptr; }
    // Replaces the value in place when the id is present, else appends.
    void set(const QString& id, Message message);
    void remove(const QString& id);
    // Drops the earliest entries until at most `cap` remain.
    void capTo(size_t cap);

    const std::vector<Entry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    bool operator==(const StreamingMap&) const = default;

private:
    std::vector<Entry> entries_;
};

struct MessageStateChanges {
    std::optional<QList<Message>> items;
    std::optional<StreamingMap> streamingById;
    std::optional<QHash<QString, QString>> pendingTraceToClient;
    std::optional<QHash<QString, std::vector<ReactionSummary>>> reactionsByMsg;
    std::optional<QHash<QString, QString>> myReactionByMsg;
    std::optional<bool> seeded;
};

struct MessageState {
    QList<Message> items; // oldest first
    StreamingMap streamingById;
    QHash<QString, QString> pendingTraceToClient; // trace id -> client message id
    QHash<QString, std::vector<ReactionSummary>> reactionsByMsg;
    QHash<QString, QString> myReactionByMsg;
    bool seeded = false;

    // Given items are normalised before they are stored.
    MessageState copyWith(MessageStateChanges changes) const;

    // De-duplicated by id (the copy nearest the end wins; empty ids never merge), then sorted by
    // emitted time and id.
    static QList<Message> normalize(QList<Message> items);
    static QList<Message> dedupById(QList<Message> items);
    static bool isOrdered(const QList<Message>& items);
    // Negative, zero or positive: emittedAt first, then id by code units.
    static int compare(const Message& a, const Message& b);

    bool operator==(const MessageState&) const = default;
};
