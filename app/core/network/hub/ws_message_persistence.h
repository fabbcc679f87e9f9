#pragma once
// Where the hub stores finished messages (the chat message repository); none until the
// database is open. A failed store is a failed task: the hub relies on it to quarantine.

#include "app/core/models/message.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <memory>

class WsMessagePersistence {
public:
    virtual ~WsMessagePersistence() = default;
    // Inserts or replaces the row with the same id; nothing for an empty id.
    virtual Task<void> upsertFinalized(Message message) = 0;
    // False for an empty id.
    virtual Task<bool> existsById(QString messageId) = 0;
};

inline const Provider<std::shared_ptr<WsMessagePersistence>> wsMessagePersistenceProvider{
    "wsMessagePersistence", [](Ref&) { return std::shared_ptr<WsMessagePersistence>(); }};
