#pragma once
// The pending-send journal: every outgoing message whose envelope went to the realtime
// connection and whose acknowledgement has not come yet, by trace id. It lets an
// acknowledgement find its conversation and its client message id after the conversation's
// in-memory state is gone.
//
//   co_await store->insert(chatId, clientMsgId, traceId);
//   std::optional<QString> chat = co_await store->chatIdForTrace(traceId);

#include "app/core/db/caches/repository_provider.h"
#include "app/core/db/tables/message_tables.h"
#include "platform/async/task.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

class PendingSendStore {
public:
    // A row this old answers no acknowledgement any more: the hub gave up on its send long ago.
    static constexpr int64_t maxAgeMs = 24LL * 60 * 60 * 1000;

    virtual ~PendingSendStore() = default;

    // Writes the row with created_at = now; a row with the same trace id takes the new values.
    virtual Task<void> insert(QString chatId, QString clientMsgId, QString traceId) = 0;
    virtual Task<void> deleteByTrace(QString traceId) = 0;
    virtual Task<std::optional<QString>> lookupByTrace(QString traceId) = 0;
    virtual Task<std::optional<QString>> chatIdForTrace(QString traceId) = 0;
    // Deletes the conversation's rows whose client message id is already stored as a message
    // of that conversation; yields how many.
    virtual Task<int64_t> gcResolved(QString chatId) = 0;
    // Deletes every row written before the cutoff (milliseconds); yields how many.
    virtual Task<int64_t> sweepOlderThan(int64_t cutoffMs) = 0;
};

// The journal in the `optimistic_sends` table. Database errors reach the caller; a row whose
// write is under way or was refused (a full disk) is answered from memory meanwhile, so the
// acknowledgement of that send still finds its conversation in this session.
class PendingSendRepository : public PendingSendStore {
public:
    explicit PendingSendRepository(SqlExecutor& db) : db_(&db) {}

    Task<void> insert(QString chatId, QString clientMsgId, QString traceId) override;
    Task<void> deleteByTrace(QString traceId) override;
    Task<std::optional<QString>> lookupByTrace(QString traceId) override;
    Task<std::optional<QString>> chatIdForTrace(QString traceId) override;
    Task<int64_t> gcResolved(QString chatId) override;
    Task<int64_t> sweepOlderThan(int64_t cutoffMs) override;

private:
    Task<std::optional<OptimisticSendRow>> rowForTrace(QString traceId);

    SqlExecutor* db_;
    QHash<QString, OptimisticSendRow> unwritten_; // by trace id
};

// The journal over the open per-user database; nullptr while none is open.
inline const Provider<std::shared_ptr<PendingSendStore>> pendingSendStoreProvider{
    "pendingSendStore", [](Ref& ref) -> std::shared_ptr<PendingSendStore> {
        return repositoryOverOpenDatabase<PendingSendRepository>(ref);
    }};
