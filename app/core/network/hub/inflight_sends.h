#pragma once
// The "message.send" envelopes sent and not yet answered by "message.ack" or "message.error",
// by trace id, oldest first, with how often each was sent again after a reconnect. Bounded:
// beyond the cap one that never went out is forgotten (the service cannot have it); one that
// went out waits aside, still counted as possibly received, and takes the next free place.

#include "app/core/models/envelope.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class InflightSends {
public:
    static constexpr size_t cap = 256;
    // Sends that went out and wait aside for a place; beyond this the oldest is forgotten.
    static constexpr size_t asideCap = 4096;

    // Stores the envelope as the newest entry of its trace id, with no replays counted.
    void put(const QString& traceId, const Envelope& envelope);
    void drop(const QString& traceId);
    void clear()
    {
        entries_.clear();
        aside_.clear();
    }
    // Moves sends waiting aside into free places, oldest first; their trace ids, to send again.
    std::vector<QString> refill();

    // In the queue itself (one waiting aside is not).
    bool contains(const QString& traceId) const;
    std::optional<Envelope> envelopeFor(const QString& traceId) const;
    // 0 when the trace id is unknown.
    int replayAttempts(const QString& traceId) const;
    void setReplayAttempts(const QString& traceId, int attempts);
    // The send went out on that connection (it was connected) at atMs.
    void noteHanded(const QString& traceId, uint64_t connection, int64_t atMs);
    // The connection ended at atMs: a send handed on it had a fair chance of an answer when the
    // connection lasted windowMs after it.
    void connectionEnded(uint64_t connection, int64_t atMs, int64_t windowMs);
    // Takes the outcome of the send's last hand-over: true when it had that fair chance.
    bool takeFairChance(const QString& traceId);
    // The service may have the send and may still answer it: it went out and either its
    // connection (liveConnection, 0 when none) has not lasted windowMs since, or that connection
    // ended and it goes out again on the next.
    bool answerMayStillCome(const QString& traceId, uint64_t liveConnection, int64_t nowMs, int64_t windowMs) const;
    // The trace ids in the queue (not those waiting aside), oldest first.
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
        bool handedEver = false;
        uint64_t handedOn = 0; // the connection it last went out on, 0 once that ended
        int64_t handedAtMs = 0;
        bool fairChance = false;
    };
    const Entry* find(const QString& traceId) const;
    Entry* find(const QString& traceId);

    std::vector<Entry> entries_;
    std::deque<Entry> aside_;
};
