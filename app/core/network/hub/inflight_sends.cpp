/*
 * Holds unanswered sends in a bounded queue, with a second list for sends that overflowed it after
 * going out. An entry enters through put, is marked by noteHanded when it goes out and by
 * connectionEnded when that connection closes, and leaves through drop. Places that become free
 * are filled only when refill is called. Lookups by trace id cover both lists, except contains,
 * which sees the queue alone.
 */
#include "app/core/network/hub/inflight_sends.h"

#include "app/core/network/hub/payload_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

void InflightSends::put(const QString& traceId, const Envelope& envelope)
{
    // Removing the trace id from both lists first keeps it in one place at most; putting it again
    // makes it the newest entry, with its attempts and hand-over state reset.
    drop(traceId);
    entries_.push_back(Entry{traceId, envelope, 0});
    while (entries_.size() > cap) {
        // Shown failed, a send the service may hold is sent twice by a user who retries: the
        // oldest that never went out leaves first, one that went out only waits aside. The one
        // just put is about to go out.
        const auto last = std::prev(entries_.end());
        // The search stops before the newest entry. With 257 entries that all went out except the
        // newest, nothing is found and the oldest moves aside.
        auto victim = std::find_if(entries_.begin(), last, [](const Entry& e) { return !e.handedEver; });
        if (victim == last) victim = entries_.begin();
        if (victim->handedEver) {
            aside_.push_back(std::move(*victim));
            if (aside_.size() > asideCap) aside_.pop_front();
        }
        entries_.erase(victim);
    }
}

void InflightSends::drop(const QString& traceId)
{
    std::erase_if(entries_, [&](const Entry& e) { return e.traceId == traceId; });
    std::erase_if(aside_, [&](const Entry& e) { return e.traceId == traceId; });
}

std::vector<QString> InflightSends::refill()
{
    std::vector<QString> moved;
    while (entries_.size() < cap && !aside_.empty()) {
        moved.push_back(aside_.front().traceId);
        // The entry keeps its attempts and hand-over state and joins at the back, behind sends
        // already queued.
        entries_.push_back(std::move(aside_.front()));
        aside_.pop_front();
    }
    return moved;
}

bool InflightSends::contains(const QString& traceId) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.traceId == traceId; });
}

std::optional<Envelope> InflightSends::envelopeFor(const QString& traceId) const
{
    const Entry* e = find(traceId);
    return e ? std::optional<Envelope>(e->envelope) : std::nullopt;
}

int InflightSends::replayAttempts(const QString& traceId) const
{
    const Entry* e = find(traceId);
    return e ? e->attempts : 0;
}

void InflightSends::setReplayAttempts(const QString& traceId, int attempts)
{
    if (Entry* e = find(traceId)) e->attempts = attempts;
}

void InflightSends::noteHanded(const QString& traceId, uint64_t connection, int64_t atMs)
{
    if (Entry* e = find(traceId)) {
        e->handedEver = true;
        e->handedOn = connection;
        e->handedAtMs = atMs;
    }
}

void InflightSends::connectionEnded(uint64_t connection, int64_t atMs, int64_t windowMs)
{
    const auto end = [&](Entry& e) {
        // Connection 0 means none, so it must not match entries whose handedOn is already 0; they
        // would lose the outcome noted earlier.
        if (e.handedOn != connection || connection == 0) return;
        // With a window of 5000, a send handed over at 1000 on a connection that ended at 7000 had
        // its chance; one handed over at 3000 did not.
        e.fairChance = atMs - e.handedAtMs >= windowMs;
        e.handedOn = 0;
    };
    for (Entry& e : entries_) end(e);
    for (Entry& e : aside_) end(e);
}

bool InflightSends::takeFairChance(const QString& traceId)
{
    Entry* e = find(traceId);
    // Reading clears the flag, so one hand-over's outcome is counted once.
    return e && std::exchange(e->fairChance, false);
}

bool InflightSends::answerMayStillCome(const QString& traceId, uint64_t liveConnection, int64_t nowMs,
                                       int64_t windowMs) const
{
    const Entry* e = find(traceId);
    if (!e || !e->handedEver) return false;
    // On the live connection the answer is awaited only inside the window: handed over at 1000
    // with a window of 5000, this is true at 5999 and false at 6000.
    if (e->handedOn != 0 && e->handedOn == liveConnection) return nowMs - e->handedAtMs < windowMs;
    return true;
}

std::vector<QString> InflightSends::traceIds() const
{
    std::vector<QString> ids;
    ids.reserve(entries_.size());
    for (const Entry& e : entries_) ids.push_back(e.traceId);
    return ids;
}

std::optional<QString> InflightSends::traceFor(const QString& chatId, const QString& messageId) const
{
    const auto matches = [&](const Entry& e) {
        return e.envelope.chatId == chatId && payloadText(e.envelope.payload, "message_id") == messageId;
    };
    // The queue is searched before the sends waiting aside.
    if (const auto it = std::find_if(entries_.begin(), entries_.end(), matches); it != entries_.end()) return it->traceId;
    if (const auto it = std::find_if(aside_.begin(), aside_.end(), matches); it != aside_.end()) return it->traceId;
    return std::nullopt;
}

// The pointer leads into the vector or the deque, so use it before either list is changed.
const InflightSends::Entry* InflightSends::find(const QString& traceId) const
{
    const auto named = [&](const Entry& e) { return e.traceId == traceId; };
    if (const auto it = std::find_if(entries_.begin(), entries_.end(), named); it != entries_.end()) return &*it;
    const auto it = std::find_if(aside_.begin(), aside_.end(), named);
    return it == aside_.end() ? nullptr : &*it;
}

InflightSends::Entry* InflightSends::find(const QString& traceId)
{
    return const_cast<Entry*>(std::as_const(*this).find(traceId));
}
