#include "app/features/history_sync/logic/history_sync_receiver.h"

#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"
#include "platform/log/logger.h"
#include "platform/process/free_memory.h"
#include "platform/time/clock.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr Logger receiveLog{"history_sync.receiver"};

} // namespace

// Body elements are strict, since dropping one would silently change the text: a non-object throws
// and the record is counted as not stored. Mentions, reply and metadata are lenient, and malformed
// ones are skipped.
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
    // Any mode other than "thinking", a missing one included, reads as normal.
    m.mode = p.value("mode", std::string()) == "thinking" ? MessageMode::thinking : MessageMode::normal;
    m.streaming = StreamingState::defaults();
    m.emittedAt = p.value("emitted_at", int64_t{0});
    m.localStatus = LocalStatus::sent;
    Json metadata = p.contains("metadata") && p["metadata"].is_object() ? p["metadata"] : Json::object();
    // Set after the incoming metadata is copied, so it replaces a value the record may carry under
    // the same key.
    metadata["from_history_sync"] = true;
    m.metadata = std::move(metadata);
    return m;
}

namespace {

// Takes the completer by value so that the coroutine frame keeps it alive, even after the store
// has let go of its own.
Task<void> untilWritten(Completer<void> written)
{
    co_await written.future();
}

struct MappedBatch {
    std::vector<Message> messages;
    std::vector<std::string> failures; // records that do not form a message
};

} // namespace

HistoryMessageStore::~HistoryMessageStore()
{
    // A batch still being written finishes without this store; whoever waits for it goes on.
    if (pendingWritten_) pendingWritten_->complete();
}

Task<void> HistoryMessageStore::onMessage(HistorySyncMessage message)
{
    // Not a coroutine: queued before anything is awaited, so a later written() waits for it.
    pending_.push_back(std::move(message));
    if (!pendingWritten_) pendingWritten_.emplace();
    Completer<void> written = *pendingWritten_;
    if (!draining_) {
        // One writer at a time, also when a resumed waiter hands over a message while the last
        // batch's waiters are being resumed.
        draining_ = true;
        fireAndForget("history_sync.store", writeAll());
    }
    return untilWritten(std::move(written));
}

Task<void> HistoryMessageStore::written()
{
    // Batches are written in order, so waiting for the queued one also covers the one being
    // written.
    std::optional<Completer<void>> last = pendingWritten_ ? pendingWritten_ : writing_;
    if (!last) co_return;
    Completer<void> written = *last;
    co_await written.future();
}

Task<void> HistoryMessageStore::settled()
{
    co_await written();
    // Asked once a transfer has ended: the records and batches of a long one are freed by now,
    // and the allocator would otherwise keep their pages. The frames still in the hub's hands
    // go a little later; their pages are given back then.
    returnFreeMemory();
    trimLater_ = Clock::current().schedule(kTrimAgainMs, [] { returnFreeMemory(); });
}

Task<void> HistoryMessageStore::writeAll()
{
    const std::weak_ptr<bool> alive = alive_;
    while (!pending_.empty()) {
        // Whatever arrived while the last batch was written goes in one transaction.
        std::vector<HistorySyncMessage> records = std::exchange(pending_, {});
        Completer<void> done = *std::exchange(pendingWritten_, std::nullopt);
        writing_ = done;
        const size_t count = records.size();
        try {
            co_await writeBatch(std::move(records), alive);
        } catch (const std::exception& e) {
            if (!alive.expired()) {
                unstored_ += static_cast<int64_t>(count);
                receiveLog.w("a batch of " + std::to_string(count) + " history messages was not stored", e);
            }
        }
        if (!alive.expired()) writing_.reset();
        done.complete(); // resumes the batch's waiters
        if (alive.expired()) co_return;
    }
    draining_ = false;
}

Task<void> HistoryMessageStore::writeBatch(std::vector<HistorySyncMessage> records, std::weak_ptr<bool> alive)
{
    const std::shared_ptr<ChatMessageRepository> messages = messages_;
    const std::shared_ptr<RecallTombstoneRepository> tombstones = tombstones_;
    Task<MappedBatch> mapping = runOnWorker([records = std::move(records)]() {
        MappedBatch out;
        out.messages.reserve(records.size());
        for (const HistorySyncMessage& record : records) {
            try {
                out.messages.push_back(historyMessageFromRecord(record));
            } catch (const std::exception& e) {
                out.failures.push_back(record.messageId().toStdString() + ": " + e.what());
            }
        }
        return out;
    });
    MappedBatch mapped = co_await std::move(mapping);
    if (alive.expired()) co_return;
    unstored_ += static_cast<int64_t>(mapped.failures.size());
    for (const std::string& failure : mapped.failures) receiveLog.w("history message not stored: " + failure);
    std::vector<Message> batch;
    batch.reserve(mapped.messages.size());
    for (Message& m : mapped.messages) {
        // Answered from the loaded index without a coroutine per message.
        const std::optional<bool> known = tombstones->containsNow(m.id);
        const bool recalled = known ? *known : co_await tombstones->contains(m.id);
        if (alive.expired()) co_return;
        if (!recalled) batch.push_back(std::move(m)); // recalled: not stored, chat not touched
    }
    if (batch.empty()) co_return;
    // The batch goes to the store whole (not copied); what the answer is read against stays here.
    std::vector<std::pair<QString, QString>> ids; // (message id, chat id)
    ids.reserve(batch.size());
    for (const Message& m : batch) ids.emplace_back(m.id, m.chatId);
    std::vector<bool> stored;
    try {
        stored = co_await messages->upsertFinalizedMany(std::move(batch));
    } catch (const std::exception& e) {
        receiveLog.w("a batch of " + std::to_string(ids.size()) + " history messages was not stored", e);
    }
    if (alive.expired()) co_return;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i < stored.size() && stored[i]) {
            touch(ids[i].second);
        } else {
            ++unstored_;
            receiveLog.w("history message " + ids[i].first + " was not stored");
        }
    }
}

// Keeps each chat once, in the order of its first stored message.
void HistoryMessageStore::touch(const QString& chatId)
{
    if (std::find(touched_.begin(), touched_.end(), chatId) == touched_.end()) touched_.push_back(chatId);
}
