/*
 * Feeds a group's messages into two stores: the recent lines that give a turn its context, and the
 * coalescer that gathers messages into batches. A flushed batch passes onFlush(), which parks it
 * while the first settings pull is out, drops it for a muted group, or hands it on to be run. When
 * the current pull succeeds, or a pull fails, the parked batches go through that same gate again.
 */
#include "app/features/local_agents/logic/connection/group_side.h"

#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/connection_log.h"
#include "app/features/local_agents/logic/connection/prompt_renderer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <algorithm>

GroupSide::GroupSide(Ports ports) : ports_(std::move(ports))
{
    coalescer_ = std::make_unique<GroupCoalescer>(ports_.agentUserId, [this](const QString& chatId, QList<AcceptedInbound> batch) {
        onFlush(chatId, std::move(batch));
    });
}

void GroupSide::accept(const AcceptedInbound& m)
{
    // Every accepted group message is context for later turns, muted groups included.
    QList<std::pair<QString, QString>>& lines = priorLines_[m.chatId];
    lines.append({m.messageId, renderPriorLine(m)});
    while (lines.size() > kPriorLinesPerGroup)
        lines.removeFirst();
    coalescer_->accept(m, settings_.forChat(m.chatId));
}

void GroupSide::pullSettings()
{
    if (!ports_.deps.api || ports_.disposed())
        return;
    // The coroutine outlives this call, so what it needs comes in as parameters, which live in its
    // frame, and not as captures, which would die with the local lambda. The generation is drawn
    // before the request starts, which lets replaceAll() refuse an overtaken answer.
    auto pull = [](std::shared_ptr<void> keep, GroupSide* me, int generation) -> Task<void> {
        try {
            const std::map<QString, GroupSettings> settings =
                co_await me->ports_.deps.api->groupSettings(me->ports_.accessToken());
            if (me->settings_.replaceAll(generation, settings))
                me->releaseHeldFlushes();
        } catch (const std::exception& e) {
            kConnectionLog.w("group settings pull failed; the cached settings stay", e);
            // A failed pull releases as well, or the batches held since the start would stay
            // parked until a later pull succeeds.
            me->releaseHeldFlushes();
        }
    };
    fireAndForget("local_agents.group_settings", pull(ports_.liveness().lock(), this, settings_.beginFetch()));
}

void GroupSide::releaseHeldFlushes()
{
    // Set before the loop, since onFlush() would otherwise park each batch again.
    settingsPulled_ = true;
    for (auto& [chatId, batch] : std::exchange(heldFlushes_, {})) {
        if (!priorLines_.contains(chatId))
            continue; // dissolved meanwhile
        // recall() reaches only the coalescer's buffer and the prior lines, so messages recalled
        // while their batch was parked are taken out here.
        batch.erase(std::remove_if(batch.begin(), batch.end(),
                                   [&](const AcceptedInbound& m) { return ports_.recalled(m.messageId); }),
                    batch.end());
        if (!batch.isEmpty())
            onFlush(chatId, std::move(batch));
    }
}

void GroupSide::onFlush(const QString& chatId, QList<AcceptedInbound> batch)
{
    if (ports_.disposed())
        return;
    // Before the first pull of the settings is back, the defaults would answer a muted group;
    // the batch waits for the settings instead.
    if (!settingsPulled_ && ports_.deps.api) {
        heldFlushes_.append({chatId, std::move(batch)});
        return;
    }
    // accept() gated by the settings of its moment; the group may have been muted since.
    if (settings_.forChat(chatId).muted)
        return;
    ports_.runBatch(chatId, std::move(batch));
}

QStringList GroupSide::priorLines(const QString& chatId) const
{
    QStringList prior;
    for (const auto& [id, line] : priorLines_.value(chatId))
        prior << line;
    return prior;
}

void GroupSide::recall(const QString& chatId, const QString& messageId)
{
    coalescer_->dropMessage(chatId, messageId);
    auto it = priorLines_.find(chatId);
    if (it != priorLines_.end())
        it->erase(std::remove_if(it->begin(), it->end(),
                                 [&](const std::pair<QString, QString>& l) { return l.first == messageId; }),
                  it->end());
}

void GroupSide::evict(const QString& chatId)
{
    coalescer_->discard(chatId);
    priorLines_.remove(chatId);
}

void GroupSide::dispose()
{
    coalescer_->dispose();
}
