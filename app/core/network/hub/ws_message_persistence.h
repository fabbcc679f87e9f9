#pragma once
// Where the hub stores finished messages (the chat message repository); none until the
// database is open. A failed store is a failed task: the hub relies on it to quarantine.

#include "app/core/models/message.h"
#include "platform/async/task.h"
#include "platform/sqlite/sql_write_plan.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class WsMessagePersistence {
public:
    virtual ~WsMessagePersistence() = default;
    // Inserts or replaces the row with the same id; nothing for an empty id.
    virtual Task<void> upsertFinalized(Message message) = 0;
    // upsertFinalized for each message, in one transaction where the store can; element i tells
    // whether messages[i] is stored, and one message that fails costs only itself. Here: one by one.
    virtual Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages)
    {
        std::vector<bool> stored(messages.size(), false);
        for (size_t i = 0; i < messages.size(); ++i) {
            try {
                co_await upsertFinalized(std::move(messages[i]));
                stored[i] = true;
            } catch (...) {
                // the caller learns it from stored[i]
            }
        }
        co_return stored;
    }
    // What must commit with messages[i] for the given i (the ratchet steps that opened them).
    using SaveAlongside = std::function<Task<SqlWritePlan>(std::vector<size_t> indexes)>;
    // upsertFinalizedMany, running what `alongside` plans for the messages of each transaction in
    // that transaction. A store without transactions of its own stores the messages only, and
    // what was planned stays unwritten (never ahead of its messages).
    virtual Task<std::vector<bool>> upsertFinalizedManyWith(std::vector<Message> messages, SaveAlongside alongside)
    {
        (void)alongside;
        co_return co_await upsertFinalizedMany(std::move(messages));
    }
    // False for an empty id.
    virtual Task<bool> existsById(QString messageId) = 0;
    // The ids among these that are stored now (empty ids never are); every lookup is under way
    // before this returns its task, so a store queued after the call is not seen. Here: one
    // lookup per id.
    virtual Task<QSet<QString>> storedAmong(std::vector<QString> messageIds)
    {
        std::vector<std::pair<QString, Task<bool>>> lookups;
        for (QString& id : messageIds) {
            if (id.isEmpty()) continue;
            Task<bool> exists = existsById(id);
            lookups.emplace_back(std::move(id), std::move(exists));
        }
        QSet<QString> stored;
        for (auto& [id, lookup] : lookups) {
            const bool exists = co_await std::move(lookup);
            if (exists) stored.insert(id);
        }
        co_return stored;
    }
};

inline const Provider<std::shared_ptr<WsMessagePersistence>> wsMessagePersistenceProvider{
    "wsMessagePersistence", [](Ref&) { return std::shared_ptr<WsMessagePersistence>(); }};
inline const PortDeclaration wsMessagePersistencePort = declarePort(wsMessagePersistenceProvider);
