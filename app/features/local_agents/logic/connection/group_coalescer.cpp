/*
 * Decides for each group message whether it is dropped, buffered or sets off a batch at once, and
 * hands whole batches to the flush callback. Two timers per chat end the waiting: the quiet timer
 * restarts with each message that waits, the cap timer keeps its first deadline. Either timer or a
 * mention leads to flush(), which clears both and empties the buffer, so the next message opens a
 * new batch.
 */
#include "app/features/local_agents/logic/connection/group_coalescer.h"

#include <algorithm>

GroupSettings GroupSettingsCache::forChat(const QString& chatId) const
{
    return entries_.value(chatId, GroupSettings{});
}

bool GroupSettingsCache::replaceAll(int generation, const std::map<QString, GroupSettings>& settings)
{
    // Only the number handed out last matches: when pulls 1 and 2 overlap, the answer to 1 is
    // refused even if it arrives first.
    if (generation != generation_)
        return false;
    entries_.clear();
    for (const auto& [chatId, s] : settings)
        entries_.insert(chatId, s);
    return true;
}

GroupCoalescer::GroupCoalescer(QString agentUserId, FlushFn onFlush)
    : agentUserId_(std::move(agentUserId)), onFlush_(std::move(onFlush))
{
}

GroupCoalescer::~GroupCoalescer()
{
    *alive_ = false;
}

GateOutcome GroupCoalescer::accept(const AcceptedInbound& m, const GroupSettings& settings)
{
    // Mute is checked before the mention, so even a message that names the agent stops here.
    if (settings.muted)
        return GateOutcome::muted;
    const bool addressed = mentionsUs(m.mentions, agentUserId_);
    if (settings.replyMode == QLatin1String("mention") && !addressed)
        return GateOutcome::notMentioned;
    buffers_[m.chatId].append(m);
    if (addressed) {
        flush(m.chatId);
        return GateOutcome::flushNow;
    }
    const QString chatId = m.chatId;
    const int64_t delayMs = std::max<int64_t>(0, settings.batchDelaySeconds) * 1000;
    std::weak_ptr<bool> alive = alive_;
    auto fire = [this, alive, chatId] {
        if (alive.lock() && *alive.lock())
            flush(chatId);
    };
    quietTimers_[chatId] = Clock::current().schedule(delayMs, fire);
    // With a 10 s delay and messages at 0, 8, 16 and 24 s, the quiet timer would end at 34 s, but
    // the cap fires at 30 s. A 45 s delay gets a 45 s cap.
    if (capTimers_.find(chatId) == capTimers_.end())
        capTimers_[chatId] = Clock::current().schedule(std::max(delayMs, kCapFloorMs), fire);
    return GateOutcome::enqueued;
}

void GroupCoalescer::flush(QString chatId)
{
    // The timers are moved out before they are dropped: one of them may be the caller.
    if (auto it = quietTimers_.find(chatId); it != quietTimers_.end()) {
        TimerHandle quiet = std::move(it->second);
        quietTimers_.erase(it);
        quiet.cancel();
    }
    if (auto it = capTimers_.find(chatId); it != capTimers_.end()) {
        TimerHandle cap = std::move(it->second);
        capTimers_.erase(it);
        cap.cancel();
    }
    QList<AcceptedInbound> batch = buffers_.take(chatId);
    // dropMessage() may have emptied the buffer while the timers ran on; an empty batch is not
    // handed over.
    if (!batch.isEmpty() && onFlush_)
        onFlush_(chatId, std::move(batch));
}

void GroupCoalescer::dropMessage(const QString& chatId, const QString& messageId)
{
    auto it = buffers_.find(chatId);
    if (it == buffers_.end())
        return;
    it->erase(std::remove_if(it->begin(), it->end(), [&](const AcceptedInbound& m) { return m.messageId == messageId; }),
              it->end());
}

void GroupCoalescer::discard(const QString& chatId)
{
    quietTimers_.erase(chatId);
    capTimers_.erase(chatId);
    buffers_.remove(chatId);
}

void GroupCoalescer::dispose()
{
    quietTimers_.clear();
    capTimers_.clear();
    buffers_.clear();
}
