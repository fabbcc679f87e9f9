#pragma once
// A local agent in a group answers batches, not single messages. The coalescer gates each
// accepted group message by the group's settings and buffers it per conversation; a buffer is
// flushed after the group's quiet delay, at once when a message mentions the agent, and at the
// latest max(delay, 30 s) after its first unmentioned message.
//
//   GroupCoalescer coalescer([](const QString& chatId, QList<AcceptedInbound> batch) { ... });
//   coalescer.accept(message, cache.forChat(message.chatId));

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/inbound_filter.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>

// The agent's settings per group, replaced whole by each pull; a pull that finishes after a
// later-started one is discarded.
class GroupSettingsCache {
public:
    GroupSettings forChat(const QString& chatId) const;
    int beginFetch() { return ++generation_; }
    bool replaceAll(int generation, const std::map<QString, GroupSettings>& settings);

private:
    QHash<QString, GroupSettings> entries_;
    int generation_ = 0;
};

enum class GateOutcome { enqueued, flushNow, muted, notMentioned };

class GroupCoalescer {
public:
    static constexpr int64_t kCapFloorMs = 30'000;
    using FlushFn = std::function<void(const QString& chatId, QList<AcceptedInbound> batch)>;

    // agentUserId decides which messages mention the agent.
    GroupCoalescer(QString agentUserId, FlushFn onFlush);
    ~GroupCoalescer();

    GateOutcome accept(const AcceptedInbound& message, const GroupSettings& settings);
    // Takes a buffered message out; the timers keep running.
    void dropMessage(const QString& chatId, const QString& messageId);
    // Forgets the conversation's buffer and timers without a flush.
    void discard(const QString& chatId);
    void dispose();
    int buffered(const QString& chatId) const { return buffers_.value(chatId).size(); }

private:
    void flush(QString chatId); // by value: the firing timer that owns the caller is dropped here

    QString agentUserId_;
    FlushFn onFlush_;
    QHash<QString, QList<AcceptedInbound>> buffers_;
    std::map<QString, TimerHandle> quietTimers_;
    std::map<QString, TimerHandle> capTimers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
