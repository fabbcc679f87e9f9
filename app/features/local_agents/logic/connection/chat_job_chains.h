#pragma once
// One chain of jobs per conversation: a chat's jobs start in the order they were queued and
// never overlap, a failed job does not hold up the next, and different chats run independently.

#include "platform/async/task.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class SerialChain;

class ChatJobChains {
public:
    ChatJobChains();
    ~ChatJobChains();

    // Starts at once; completes when the job has ended, also when it failed (never throws).
    Task<void> enqueue(const QString& chatId, std::function<Task<void>()> job);

    // Jobs of the chat that have not started yet (the running one excluded).
    int queued(const QString& chatId) const { return queued_.value(chatId); }
    // A dissolved conversation: later jobs start a fresh chain.
    void forget(const QString& chatId) { chains_.remove(chatId); }

private:
    static Task<void> runLink(std::shared_ptr<SerialChain> chain, std::shared_ptr<QHash<QString, int>> queued,
                              QString chatId, std::function<Task<void>()> job);

    QHash<QString, std::shared_ptr<SerialChain>> chains_;
    std::shared_ptr<QHash<QString, int>> queuedCounts_;
    QHash<QString, int>& queued_;
};
