#pragma once
// The "message.send" envelopes sent and not yet answered by "message.ack" or "message.error",
// by trace id, oldest first, with how often each was sent again after a reconnect. Bounded:
// beyond the cap the oldest is forgotten.

#include "app/core/models/envelope.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class InflightSends {
public:
    static constexpr size_t cap = 256;

    // Stores the envelope as the newest entry of its trace id, with no replays counted.
    void put(const QString& traceId, const Envelope& envelope);
    void drop(const QString& traceId);
    void clear() { entries_.clear(); }

    bool contains(const QString& traceId) const { return find(traceId) != nullptr; }
    std::optional<Envelope> envelopeFor(const QString& traceId) const;
    // 0 when the trace id is unknown.
    int replayAttempts(const QString& traceId) const;
    void setReplayAttempts(const QString& traceId, int attempts);
    // The trace ids, oldest first.
    std::vector<QString> traceIds() const;
    // The oldest entry whose chat id and payload "message_id" are these.
    std::optional<QString> traceFor(const QString& chatId, const QString& messageId) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        QString traceId;
        Envelope envelope;
        int attempts = 0;
    };
    const Entry* find(const QString& traceId) const;
    Entry* find(const QString& traceId);

    std::vector<Entry> entries_;
};
