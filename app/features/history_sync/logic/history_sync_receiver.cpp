#include "app/features/history_sync/logic/history_sync_receiver.h"

#include "platform/log/logger.h"
#include "platform/process/free_memory.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace {

constexpr Logger receiveLog{"history_sync.receiver"};

} // namespace

Message historyMessageFromRecord(const HistorySyncMessage& record)
{
    const Json& p = record.payload;
    Message m;
    m.id = record.messageId();
    m.chatId = record.chatId();
    m.senderId = QString::fromStdString(p.value("sender_id", std::string()));
    if (const auto it = p.find("sender_display_name"); it != p.end() && it->is_string())
        m.senderDisplayName = QString::fromStdString(it->get<std::string>());
    for (const Json& element : p.value("body", Json::array())) {
        if (!element.is_object()) throw HistoryRecordError("message " + m.id.toStdString() + ": a body element is not an object");
        m.fragments.push_back(Fragment::fromJson(element));
    }
    if (const auto it = p.find("mentions"); it != p.end() && it->is_array())
        for (const Json& element : *it) {
            if (!element.is_object()) continue;
            const Fragment fragment = Fragment::fromJson(element);
            if (const auto* mention = fragment.as<MentionFragment>()) m.mentions.push_back(*mention);
        }
    if (const auto it = p.find("reply"); it != p.end() && it->is_object()) m.replyTo = ReplyRef::fromJson(*it);
    m.mode = p.value("mode", std::string()) == "thinking" ? MessageMode::thinking : MessageMode::normal;
    m.streaming = StreamingState::defaults();
    m.emittedAt = p.value("emitted_at", int64_t{0});
    m.localStatus = LocalStatus::sent;
    Json metadata = p.contains("metadata") && p["metadata"].is_object() ? p["metadata"] : Json::object();
    metadata["from_history_sync"] = true;
    m.metadata = std::move(metadata);
    return m;
}

namespace {

Task<void> failedWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return;
}

} // namespace

Task<void> HistoryMessageStore::onMessage(HistorySyncMessage message)
{
    // Not a coroutine: the record is gone once its message is queued, and only the message
    // waits for the write. Queued before anything is awaited, so a later settled() waits for it.
    try {
        pending_.push_back(historyMessageFromRecord(message));
    } catch (...) {
        return failedWith(std::current_exception());
    }
    return chain_.run([this] { return writePending(); });
}

Task<void> HistoryMessageStore::settled()
{
    co_await chain_.run([]() -> Task<void> { co_return; });
    // Asked once a transfer has ended: the records and batches of a long one are freed by now,
    // and the allocator would otherwise keep their pages. The frames still in the hub's hands
    // go a little later; their pages are given back then.
    returnFreeMemory();
    trimLater_ = Clock::current().schedule(kTrimAgainMs, [] { returnFreeMemory(); });
}

Task<void> HistoryMessageStore::writePending()
{
    // Whatever arrived while the last batch was written goes in one transaction; later callers
    // find their message already written.
    std::vector<Message> arrived = std::exchange(pending_, {});
    std::vector<Message> batch;
    batch.reserve(arrived.size());
    for (Message& m : arrived) {
        // Answered from the loaded index without a coroutine per message.
        const std::optional<bool> known = tombstones_->containsNow(m.id);
        const bool recalled = known ? *known : co_await tombstones_->contains(m.id);
        if (!recalled) batch.push_back(std::move(m)); // recalled: not stored, chat not touched
    }
    if (batch.empty()) co_return;
    std::vector<bool> stored;
    try {
        stored = co_await messages_->upsertFinalizedMany(batch);
    } catch (const std::exception& e) {
        receiveLog.w("a batch of " + std::to_string(batch.size()) + " history messages was not stored", e);
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i < stored.size() && stored[i]) {
            touch(batch[i].chatId);
        } else {
            ++unstored_;
            receiveLog.w("history message " + batch[i].id + " was not stored");
        }
    }
}

void HistoryMessageStore::touch(const QString& chatId)
{
    if (std::find(touched_.begin(), touched_.end(), chatId) == touched_.end()) touched_.push_back(chatId);
}
