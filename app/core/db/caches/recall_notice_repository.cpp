/*
 * Saves recall notices and returns them per conversation, clearing expired texts on the way. Both
 * public methods run sweepExpired, so no timer is needed, and both turn exceptions into log
 * entries.
 */
#include "app/core/db/caches/recall_notice_repository.h"

#include "platform/log/logger.h"
#include "platform/time/clock.h"

namespace {
constexpr Logger recallNoticeLog{"db.recall_notices"};
}

Task<void> RecallNoticeRepository::sweepExpired()
{
    // With the clock at 500000 the cutoff is 380000: a text recalled at 379999 is cleared, one
    // recalled at 380000 stays. The row itself remains, so the notice still shows.
    const int64_t cutoff = Clock::current().nowMs() - textKeptMs;
    RecallNoticesCompanion clear;
    // Assigning an empty optional writes NULL; a field left unassigned would not be touched.
    clear.originalText = std::optional<QString>();
    co_await TableRef<RecallNoticesTable>(*db_).update(
        clear, RecallNoticesTable::originalText.isNotNull() && RecallNoticesTable::recalledAt.lt(cutoff));
}

Task<void> RecallNoticeRepository::record(QString messageId, QString chatId, int64_t emittedAtMs,
                                          int64_t recalledAtMs, std::optional<QString> originalText)
{
    if (messageId.isEmpty() || chatId.isEmpty()) co_return;
    try {
        RecallNoticesCompanion c;
        c.messageId = messageId;
        c.chatId = chatId;
        c.emittedAt = emittedAtMs;
        c.recalledAt = recalledAtMs;
        // Left unassigned when there is no text, so that the conflict update does not wipe a
        // stored one.
        if (originalText) c.originalText = originalText;
        co_await TableRef<RecallNoticesTable>(*db_).insertOnConflictUpdate(std::move(c));
        co_await sweepExpired();
    } catch (const std::exception& e) {
        recallNoticeLog.e("record failed msg=" + messageId.toStdString(), e);
    }
}

Task<std::vector<RecallNoticeRow>> RecallNoticeRepository::forChat(QString chatId)
{
    if (chatId.isEmpty()) co_return std::vector<RecallNoticeRow>{};
    try {
        // Has to come before the select, or expired texts would still be in the result.
        co_await sweepExpired();
        sqltable::Query byTime;
        byTime.where = RecallNoticesTable::chatId.eq(chatId);
        byTime.orderBy = {RecallNoticesTable::emittedAt.asc()};
        co_return co_await TableRef<RecallNoticesTable>(*db_).select(std::move(byTime));
    } catch (const std::exception& e) {
        recallNoticeLog.e("forChat failed chat=" + chatId.toStdString(), e);
    }
    co_return std::vector<RecallNoticeRow>{};
}
