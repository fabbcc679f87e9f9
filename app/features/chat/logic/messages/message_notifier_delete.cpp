// Local maintenance of a conversation: deleting chosen messages, clearing the whole history on
// this device, and filling in the duration of a voice message that arrived without one.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/models/agent_ask.h"
#include "app/core/text/message_preview.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/asks/inbox/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "platform/log/logger.h"

namespace {

using messagenotifier::logger;

// Shared by every conversation: two views of one voice message start one probe.
QSet<QString>& audioDurationProbing()
{
    // No lock guards the set, so all callers must run on one thread.
    static QSet<QString> probing;
    return probing;
}

// The pointer refers into the message's fragments and is valid only as long as that message lives
// unchanged.
const MediaFragment* firstAudio(const Message& message)
{
    for (const Fragment& f : message.fragments) {
        const auto* media = f.as<MediaFragment>();
        if (media && media->kind == QLatin1String("audio")) return media;
    }
    return nullptr;
}

} // namespace

// Measuring needs a media back end this build does not load; unknown is the honest answer.
Task<std::optional<int64_t>> MessageNotifier::unknownAudioDuration(QString)
{
    co_return std::nullopt;
}

MessageNotifier::AudioDurationProbe MessageNotifier::audioDurationProbe = &MessageNotifier::unknownAudioDuration;

// Works in a fixed order: find out whether the newest stored message is among those chosen, update
// the list in memory, delete the rows, then correct the conversation's row in the chat list.
Task<void> MessageNotifier::deleteMessages(QSet<QString> messageIds)
{
    // Messages not yet acknowledged can have an empty id; leaving it in the set would delete all
    // of those at once.
    messageIds.remove(QString());
    if (messageIds.isEmpty()) co_return;
    auto alive = alive_;
    // Deleting earlier would miss rows that the seed merges in afterwards.
    co_await seeding_.future();
    if (!*alive || !live()) co_return;
    // A local copy, because the code after the awaits, log lines included, may run when the
    // notifier no longer exists.
    const QString chatId = chatId_;

    auto repo = ref_.read(chatMessageRepositoryProvider);
    bool newestDeleted = false;
    if (repo) {
        try {
            // Must be asked before the deletion, when the store can still tell. If the lookup
            // fails, newestDeleted stays false: the deletion goes ahead and the chat list row is
            // left alone.
            const std::optional<Message> newest = co_await repo->latestMessage(chatId);
            newestDeleted = newest && messageIds.contains(newest->id);
        } catch (...) {
            logger.w("delete: newest message lookup failed chat=" + chatId.toStdString(), std::current_exception());
        }
        if (!*alive || !live()) co_return;
    }

    QList<QString> askIds;
    QList<Message> kept;
    for (const Message& m : state().items) {
        if (!messageIds.contains(m.id)) {
            kept.append(m);
            continue;
        }
        for (const Fragment& f : m.fragments) {
            const auto* text = f.as<TextFragment>();
            // A cheap substring test that spares most texts the full marker parse.
            if (!text || !text->text.contains(QLatin1String("[halvorn:ask"))) continue;
            if (const auto marker = parseAskMarker(text->text)) askIds.append(marker->id);
        }
    }
    setState(state().copyWith({.items = std::move(kept)}));
    // No question card may point at a deleted message.
    if (!askIds.isEmpty()) ref_.read(agentAskInboxProvider.notifier)->reconcileResolved(askIds);

    if (!repo) co_return;
    try {
        co_await repo->deleteByIds(chatId, messageIds);
        // With m1, m2 and m3 stored, deleting m2 leaves the chat list row as it is; deleting m3
        // sets it from m2, and deleting all three sets time 0 and an empty preview.
        if (!newestDeleted) co_return;
        const std::optional<Message> newest = co_await repo->latestMessage(chatId);
        if (!*alive || !live()) co_return;
        auto list = ref_.read(chatListProvider.notifier);
        if (newest) {
            list->setLastMessage(chatId, newest->emittedAt,
                                 previewForMessage(newest->fragments, newest->metadata ? &*newest->metadata : nullptr));
        } else {
            list->setLastMessage(chatId, 0, QString());
        }
    } catch (...) {
        logger.w("delete: stored messages not deleted chat=" + chatId.toStdString(), std::current_exception());
    }
}

Task<void> MessageNotifier::clearAll()
{
    if (!live()) co_return;
    auto alive = alive_;
    const QString chatId = chatId_;
    // Raised before the first await, so a page load already under way sees a different count and
    // drops its result.
    ++clears_;
    setState(state().copyWith({.items = QList<Message>()}));
    keptDrafts_.clear();
    failedReasons_.clear();
    forgetFailedTraces([](const QString&) { return true; });
    ref_.read(agentAskInboxProvider.notifier)->clearForChat(chatId);

    // Before the database is open the stored rows would outlive the clear.
    try {
        co_await awaitDatabase();
    } catch (...) {
        logger.w("clear: stored messages not deleted chat=" + chatId.toStdString(), std::current_exception());
        co_return;
    }
    if (!*alive || !live()) co_return;
    auto repo = ref_.read(chatMessageRepositoryProvider);
    if (!repo) co_return;
    try {
        co_await repo->deleteByChatId(chatId);
    } catch (...) {
        logger.w("clear: stored messages not deleted chat=" + chatId.toStdString(), std::current_exception());
        // Returning here leaves the chat list row untouched, so it still matches the messages that
        // remain stored.
        co_return;
    }
    if (!*alive || !live()) co_return;
    ref_.read(chatListProvider.notifier)->setLastMessage(chatId, 0, QString());
}

Task<void> MessageNotifier::ensureAudioDuration(Message message)
{
    const MediaFragment* audio = firstAudio(message);
    // A missing duration counts as 0, and anything from 1 ms up is taken as known;
    // applyAudioDuration uses the same limit.
    if (!audio || audio->url.isEmpty() || audio->duration.value_or(0) >= 1) co_return;
    const QString messageId = message.id;
    // Without an id the result could land on another unacknowledged message.
    if (messageId.isEmpty()) co_return;
    QSet<QString>& probing = audioDurationProbing();
    // A second caller returns at once and does not wait for the running probe.
    if (probing.contains(messageId)) co_return;
    probing.insert(messageId);
    auto alive = alive_;

    std::optional<int64_t> durationMs;
    try {
        // Copied, since the static member can be replaced during the await and the running
        // callable must stay alive.
        const AudioDurationProbe probe = audioDurationProbe;
        durationMs = co_await probe(audio->url);
    } catch (...) {
        // Without this the id would stay marked and the message could not be probed again. The set
        // is static, so this works after the notifier is gone.
        probing.remove(messageId);
        throw;
    }
    // An unknown or non-positive result changes nothing, and a later call may try again.
    if (durationMs && *durationMs > 0 && *alive && live()) applyAudioDuration(messageId, *durationMs);
    probing.remove(messageId);
}

void MessageNotifier::applyAudioDuration(const QString& messageId, int64_t durationMs)
{
    // Looked up anew, because the message may have moved or been deleted while the probe ran.
    const int index = indexOfId(messageId);
    if (index < 0) return;
    const Message& current = state().items.at(index);
    std::vector<Fragment> fragments;
    fragments.reserve(current.fragments.size());
    for (const Fragment& f : current.fragments) {
        const auto* media = f.as<MediaFragment>();
        if (media && media->kind == QLatin1String("audio") && media->duration.value_or(0) < 1)
            fragments.emplace_back(media->copyWith(durationMs));
        else
            fragments.push_back(f);
    }
    const Message updated = current.copyWith({.fragments = std::move(fragments)});
    // Writing to this copy detaches it from the list in the state, which stays unchanged until
    // setState. The reference current must not be used after that call.
    QList<Message> items = state().items;
    items[index] = updated;
    setState(state().copyWith({.items = std::move(items)}));
    // Not awaited: the new duration shows at once, and a failed write is just logged.
    if (auto repo = ref_.read(chatMessageRepositoryProvider))
        fireAndForget("audio_duration_backfill", repo->upsertFinalized(updated));
}
