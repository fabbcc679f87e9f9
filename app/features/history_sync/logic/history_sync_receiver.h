#pragma once
// Stores the history messages that reach this device (from another of the user's devices, or
// from a chat archive being restored) as finalised messages marked "from_history_sync",
// skipping recalled ids, and remembers the chats it wrote into so their open views can reload.
// Messages are written in arrival order, in batches of whatever arrived meanwhile (one
// transaction each); the records of a batch become messages on a worker.
//
//   co_await receiver.onMessage(HistorySyncMessage::fromJson(line));
//   for (const QString& chatId : receiver.takeTouchedChatIds()) reload(chatId);

#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/models/message.h"
#include "app/core/network/hub/history_sync_ports.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "platform/async/completer.h"
#include "platform/time/clock.h"

#include <memory>
#include <optional>
#include <vector>

// The record as a chat message: sealed, sent, mode thinking only for "thinking". Throws for a
// body or mention element that is not a fragment object.
Message historyMessageFromRecord(const HistorySyncMessage& record);

class HistoryMessageStore : public HistorySyncReceiver {
public:
    // After a transfer has ended, the heap's free pages are given back again this much later.
    static constexpr int64_t kTrimAgainMs = 5'000;
    HistoryMessageStore(std::shared_ptr<ChatMessageRepository> messages, std::shared_ptr<RecallTombstoneRepository> tombstones)
        : messages_(std::move(messages)), tombstones_(std::move(tombstones))
    {
    }
    ~HistoryMessageStore() override;
    // Completes once the message's batch is written (or the message skipped). A record that
    // does not form a message is logged and counted among the unstored.
    Task<void> onMessage(HistorySyncMessage message) override;
    Task<void> settled() override;
    // The same without giving memory back: asked while a transfer runs.
    Task<void> written() override;
    std::vector<QString> takeTouchedChatIds() override { return std::exchange(touched_, {}); }
    int64_t takeUnstoredCount() override { return std::exchange(unstored_, 0); }

private:
    Task<void> writeAll();
    Task<void> writeBatch(std::vector<HistorySyncMessage> records, std::weak_ptr<bool> alive);
    void touch(const QString& chatId);

    std::shared_ptr<ChatMessageRepository> messages_;
    std::shared_ptr<RecallTombstoneRepository> tombstones_;
    // What arrived since the batch being written was taken, and what completes once it is written.
    std::vector<HistorySyncMessage> pending_;
    std::optional<Completer<void>> pendingWritten_;
    std::optional<Completer<void>> writing_; // the batch being written
    bool draining_ = false;                  // writeAll runs
    std::vector<QString> touched_;
    int64_t unstored_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TimerHandle trimLater_;
};
