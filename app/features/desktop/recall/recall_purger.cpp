/*
 * Applies a recall in two stages: first the database, in one transaction, then what is held in
 * memory or on screen, and last the acknowledgement. The chat list, the live messages, the reply
 * draft and the desktop notification each catch and log standard exceptions, so trouble in one
 * does not keep the others or the acknowledgement from running. Without a database only the
 * in-memory stage runs and nothing is acknowledged.
 */
#include "app/features/desktop/recall/recall_purger.h"

#include "app/core/db/app_database_wait.h"
#include "app/core/db/caches/reaction_repository.h"
#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/network/hub/live_chat_sink_registry.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "app/features/desktop/recall/viewer_recall_bus.h"
#include "platform/log/logger.h"

namespace {

constexpr Logger recallPurgeLog{"recall.purge"};

} // namespace

const Provider<std::shared_ptr<RecallPurger>> appRecallPurgerProvider{
    "appRecallPurger", [](Ref& ref) { return std::make_shared<RecallPurger>(ref); }};

// Hands the hub the same instance that appRecallPurgerProvider holds, so an ack sink set through
// the port is the one applyRecall uses.
ProviderOverride recallPurgerBinding()
{
    return recallPurgerProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<RecallPurgerPort> { return ref.watch(appRecallPurgerProvider); });
}

Task<void> RecallPurger::applyRecall(std::optional<Envelope> envelope, QString chatId, QString messageId)
{
    // Both ids are needed to find the rows; a recall lacking one changes nothing and is not
    // acknowledged.
    if (chatId.isEmpty() || messageId.isEmpty()) {
        recallPurgeLog.w("recall: ignoring empty chatId/messageId");
        co_return;
    }
    ProviderContainer& scope = ref_.container();
    std::shared_ptr<AppDatabase> db;
    try {
        db = co_await awaitAppDatabase(scope);
    } catch (const std::exception&) {
        // A database that fails to open is treated like one that is absent, which leads to the
        // memory-only path below.
        db.reset();
    }
    std::shared_ptr<RecallTombstoneRepository> tombstones = db ? scope.read(recallTombstoneRepositoryProvider) : nullptr;
    if (!db || !tombstones) {
        recallPurgeLog.w("recall: DB unavailable — memory-only purge chat=" + chatId + " id=" + messageId +
                 " (no tombstone; nothing durable to ack)");
        // The message still leaves the open views, although its stored rows cannot be touched now.
        purgeMemory(chatId, messageId);
        clearReplyDraft(chatId, messageId);
        co_await cancelToast(chatId);
        co_return;
    }

    // When there is no message repository its delete is skipped, but the tombstone is still
    // written.
    const bool withMessages = scope.read(chatMessageRepositoryProvider) != nullptr;
    // One transaction: the tombstone never lands without the deletes, nor the deletes without it.
    co_await db->transaction([&](Tx& tx) -> Task<void> {
        RecallTombstonesCompanion tombstone;
        tombstone.messageId = messageId;
        tombstone.chatId = chatId;
        tombstone.createdAt = Clock::current().nowMs();
        // An upsert, so a second recall of the same message rewrites its tombstone instead of
        // failing on the existing row.
        co_await TableRef<RecallTombstonesTable>(tx).insertOnConflictUpdate(std::move(tombstone));
        if (withMessages) {
            // Built on tx, not read from the scope, so that its deletes belong to this transaction
            // and roll back with it.
            ChatMessageRepository messages(tx);
            QSet<QString> ids;
            ids.insert(messageId);
            co_await messages.deleteByIds(chatId, std::move(ids));
        }
        ReactionRepository reactions(tx);
        co_await reactions.deleteForMessage(messageId);
        std::optional<sqltable::Expr> ofMessage = QuarantinedFramesTable::messageId.eq(messageId);
        co_await TableRef<QuarantinedFramesTable>(tx).deleteWhere(std::move(ofMessage));
    });
    // Must follow the transaction: told earlier, the repository would know of a tombstone that a
    // rollback had undone.
    tombstones->noteInserted(messageId);

    try {
        // Runs after the deletes so that the list is worked out without the recalled message.
        co_await scope.read(chatListProvider.notifier)->recomputeAfterRecall(chatId);
    } catch (const std::exception& e) {
        recallPurgeLog.w("recall: chat-list recompute failed chat=" + chatId + ": " + QString::fromStdString(errorText(e)));
    }
    purgeMemory(chatId, messageId);
    clearReplyDraft(chatId, messageId);
    co_await cancelToast(chatId);

    // Our own recall arrives without a frame, so there is nothing to acknowledge.
    if (!envelope) co_return;
    if (!ackSink_) {
        recallPurgeLog.w("recall: no ack sink wired — frame trace=" + envelope->traceId.value_or(QString()) +
                 " was purged but not acked");
        co_return;
    }
    ackSink_(*envelope);
}

void RecallPurger::purgeMemory(const QString& chatId, const QString& messageId)
{
    try {
        if (auto drop = ref_.read(liveChatSinkRegistryProvider)->dropperFor(chatId)) drop(QSet<QString>{messageId});
    } catch (const std::exception& e) {
        recallPurgeLog.w("recall: memory drop failed chat=" + chatId + ": " + QString::fromStdString(errorText(e)));
    }
    // Outside the try block, so the viewer is told even when the memory drop failed.
    viewerRecallBus().messageRemoved(messageId);
}

void RecallPurger::clearReplyDraft(const QString& chatId, const QString& messageId)
{
    try {
        auto draft = ref_.read(chatReplyDraftProvider(chatId).notifier);
        const std::optional<ReplyRef> quoted = draft->state();
        // Only a draft quoting this very message is cleared: recalling m1 leaves a reply to m2
        // alone.
        if (quoted && quoted->replyToMsgId == messageId) draft->setState(std::nullopt);
    } catch (const std::exception& e) {
        recallPurgeLog.w("recall: reply-draft clear failed chat=" + chatId + ": " + QString::fromStdString(errorText(e)));
    }
}

Task<void> RecallPurger::cancelToast(QString chatId)
{
    try {
        // The local pointer keeps the service alive while the cancel is suspended. The
        // notification goes by conversation, so it is closed even if it shows another message of
        // the chat.
        const std::shared_ptr<DesktopMessageNotificationService> notifications =
            ref_.read(desktopMessageNotificationProvider);
        co_await notifications->cancelFor(chatId);
    } catch (const std::exception& e) {
        recallPurgeLog.w("recall: desktop toast cancel failed: " + QString::fromStdString(errorText(e)));
    }
}
