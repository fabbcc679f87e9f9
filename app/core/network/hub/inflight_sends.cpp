#include "app/core/network/hub/inflight_sends.h"

#include "app/core/network/hub/payload_text.h"

#include <algorithm>
#include <utility>

void InflightSends::put(const QString& traceId, const Envelope& envelope)
{
    drop(traceId);
    entries_.push_back(Entry{traceId, envelope, 0});
    if (entries_.size() > cap) entries_.erase(entries_.begin(), entries_.begin() + std::ptrdiff_t(entries_.size() - cap));
}

void InflightSends::drop(const QString& traceId)
{
    std::erase_if(entries_, [&](const Entry& e) { return e.traceId == traceId; });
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
    for (Entry& e : entries_) {
        if (e.handedOn != connection || connection == 0) continue;
        e.fairChance = atMs - e.handedAtMs >= windowMs;
        e.handedOn = 0;
    }
}

bool InflightSends::takeFairChance(const QString& traceId)
{
    Entry* e = find(traceId);
    return e && std::exchange(e->fairChance, false);
}

bool InflightSends::answerMayStillCome(const QString& traceId, uint64_t liveConnection, int64_t nowMs,
                                       int64_t windowMs) const
{
    const Entry* e = find(traceId);
    if (!e || !e->handedEver) return false;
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
    for (const Entry& e : entries_) {
        if (e.envelope.chatId == chatId && payloadText(e.envelope.payload, "message_id") == messageId)
            return e.traceId;
    }
    return std::nullopt;
}

const InflightSends::Entry* InflightSends::find(const QString& traceId) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.traceId == traceId; });
    return it == entries_.end() ? nullptr : &*it;
}

InflightSends::Entry* InflightSends::find(const QString& traceId)
{
    return const_cast<Entry*>(std::as_const(*this).find(traceId));
}
