#pragma once
// Messages the user recalled from this client (`recall_notices`): a notice takes the message's
// place when the conversation is reopened, and the recalled text stays for re-editing for
// 120 s (cleared lazily by the next record or read).

#include "app/core/db/caches/repository_provider.h"

#include <optional>
#include <vector>

class RecallNoticeRepository {
public:
    static constexpr int64_t textKeptMs = 120'000;

    explicit RecallNoticeRepository(SqlExecutor& db) : db_(&db) {}

    // Nothing for an empty message or chat id. A record without text keeps a stored text.
    // Never fails: errors are logged.
    Task<void> record(QString messageId, QString chatId, int64_t emittedAtMs, int64_t recalledAtMs,
                      std::optional<QString> originalText);
    // By emitted time, oldest first; empty for an empty chat id or on any error (logged).
    Task<std::vector<RecallNoticeRow>> forChat(QString chatId);

private:
    Task<void> sweepExpired();

    SqlExecutor* db_;
};

inline const Provider<std::shared_ptr<RecallNoticeRepository>> recallNoticeRepositoryProvider{
    "recallNoticeRepository", [](Ref& ref) { return repositoryOverOpenDatabase<RecallNoticeRepository>(ref); }};
