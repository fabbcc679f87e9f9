#pragma once
// Stores the history messages that reach this device (from another of the user's devices, or
// from a chat archive being restored) as finalised messages marked "from_history_sync",
// skipping recalled ids, and remembers the chats it wrote into so their open views can reload.
// Messages are written in arrival order, in batches of whatever arrived meanwhile.
//
//   co_await receiver.onMessage(HistorySyncMessage::fromJson(line));
//   for (const QString& chatId : receiver.takeTouchedChatIds()) reload(chatId);

#include "app/core/db/caches/recall_tombstone_repository.h"
#include "app/core/models/message.h"
#include "app/core/network/hub/history_sync_ports.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "platform/async/serial_chain.h"
#include "platform/time/clock.h"

#include <memory>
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
    // Completes once the message is written (or skipped); a record that cannot be read throws.
    Task<void> onMessage(HistorySyncMessage message) override;
    Task<void> settled() override;
    std::vector<QString> takeTouchedChatIds() override { return std::exchange(touched_, {}); }
    int64_t takeUnstoredCount() override { return std::exchange(unstored_, 0); }

private:
    Task<void> writePending();
    void touch(const QString& chatId);

    std::shared_ptr<ChatMessageRepository> messages_;
    std::shared_ptr<RecallTombstoneRepository> tombstones_;
    std::vector<Message> pending_;
    std::vector<QString> touched_;
    int64_t unstored_ = 0;
    SerialChain chain_;
    TimerHandle trimLater_;
};
