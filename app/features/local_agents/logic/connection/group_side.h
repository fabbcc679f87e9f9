#pragma once
// A local agent's side of its groups: the group settings (pulled on connect and on a signal),
// the coalescer that batches group messages, the batches held until the first pull is back,
// and per group the last lines said there as context for a turn.

#include "app/features/local_agents/logic/connection/group_coalescer.h"
#include "app/features/local_agents/logic/connection/inbound_filter.h"
#include "app/features/local_agents/logic/runtime/local_agent_connection_port.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class GroupSide {
public:
    static constexpr int kPriorLinesPerGroup = 10;

    struct Ports {
        const LocalAgentConnectionDeps& deps;
        QString agentUserId;
        std::function<QString()> accessToken;
        std::function<bool()> disposed;
        std::function<bool(const QString& messageId)> recalled;
        // Held by the settings pull: while it locks, this object and the ports are there.
        std::function<std::weak_ptr<void>()> liveness;
        // Queues the batch's turn in the chat's chain.
        std::function<void(const QString& chatId, QList<AcceptedInbound> batch)> runBatch;
    };

    explicit GroupSide(Ports ports);

    void accept(const AcceptedInbound& message);
    void pullSettings();
    // The group's last lines, oldest first.
    QStringList priorLines(const QString& chatId) const;
    void recall(const QString& chatId, const QString& messageId);
    // A dissolved group: its buffer and lines go; a turn already running there is left to finish.
    void evict(const QString& chatId);
    void dispose();

private:
    // Runs the group batches held while the first settings pull was on its way.
    void releaseHeldFlushes();
    void onFlush(const QString& chatId, QList<AcceptedInbound> batch);

    Ports ports_;
    GroupSettingsCache settings_;
    bool settingsPulled_ = false;
    QList<std::pair<QString, QList<AcceptedInbound>>> heldFlushes_;
    std::unique_ptr<GroupCoalescer> coalescer_;
    // Per group the last lines said there, with their message ids, oldest first.
    QHash<QString, QList<std::pair<QString, QString>>> priorLines_;
};
