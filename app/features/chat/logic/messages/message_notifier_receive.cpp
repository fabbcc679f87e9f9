// Incoming messages, delivery reports and reactions of a conversation.
#include "app/features/chat/logic/messages/message_notifier.h"

#include "app/core/db/caches/reaction_repository.h"
#include "app/core/db/message_mapper.h"
#include "app/core/network/hub/ws_send_api.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/logic/conversation_details_cache.h"
#include "app/features/chat/logic/messages/message_notifier_log.h"
#include "platform/log/logger.h"

#include <algorithm>

namespace {

using messagenotifier::logger;

} // namespace

// Incoming frames become changes of the conversation state. A message frame is mapped with its
// encryption metadata and appended; a delivery report raises the status of an existing row, for
// groups once all others have reported in deliveredBy_. Reactions, received or own, pass through
// applySlot into reactionSlots_, the source from which recomputeReactions rebuilds both reaction
// maps of the state. An own reaction is shown before it is sent and put back if the uplink throws.
Task<Message> MessageNotifier::mapFrame(const Envelope& envelope)
{
    Message message = MessageMapper::fromWire(envelope);
    const bool direct = envelope.to && envelope.to->type == QLatin1String("direct");
    // Stays an empty function when the notifier is not live, as the provider is not read then.
    std::function<Task<bool>()> enabledRead;
    if (live()) enabledRead = ref_.read(wsEncryptionProvider).enabled;
    Message stamped = co_await MessageMapper::stampE2eeMetadata(envelope, std::move(message), direct, enabledRead);
    co_return stamped;
}

// The envelope is a reference that is read across a wait in mapFrame, so the caller must keep it
// until the task ends.
Task<void> MessageNotifier::onReceive(const Envelope& envelope)
{
    if (envelope.chatId != chatId_) co_return;
    auto alive = alive_;
    try {
        Message message = co_await mapFrame(envelope);
        if (!*alive || !live()) co_return;
        // The items are read after the wait, so rows added in the meantime are kept.
        setState(state().copyWith({.items = state().items + QList<Message>{std::move(message)}}));
    } catch (...) {
        if (*alive) logger.w("receive: unreadable message frame chat=" + chatId_.toStdString(), std::current_exception());
    }
}

Task<void> MessageNotifier::onDelivered(Envelope envelope)
{
    const Json* id = json::find(envelope.payload, "message_id");
    if (!id || !id->is_string() || !live()) co_return;
    const QString messageId = json::toQString(id->get<std::string>());
    if (messageId.isEmpty() || !envelope.sender || !envelope.sender->id || !envelope.chatId) co_return;
    const QString reporter = *envelope.sender->id;

    auto details = ref_.read(conversationDetailsCacheProvider);
    const auto known = details ? details->get(*envelope.chatId) : std::nullopt;
    // Only a known group waits for several reports. If the type is something else or the details
    // are not cached, one report is enough.
    if (known && known->type == QLatin1String("group")) {
        const QString me = ownUserId();
        QSet<QString> others;
        for (const ConversationParticipant& p : known->participants) {
            if (p.userId != me) others.insert(p.userId);
        }
        // Every set contains the empty set, so without this exit the first report would count as
        // delivery to all.
        if (others.isEmpty()) co_return;
        // With participants me, A and B, the report from A stores {A} and stops; the one from B
        // makes {A, B}, which covers the others. A repeated report changes nothing.
        QSet<QString>& reported = deliveredBy_[messageId];
        reported.insert(reporter);
        if (!reported.contains(others)) co_return;
    }
    deliveredBy_.remove(messageId);

    const int at = indexOfId(messageId);
    if (at < 0) co_return;
    const Message& current = state().items.at(at);
    // The status only moves up: a late report must not pull a row back from a higher one.
    if (LocalStatusOrder::isAtLeast(current.localStatus, LocalStatus::delivered)) co_return;
    QList<Message> items = state().items;
    items[at] = current.copyWith({.localStatus = LocalStatus::delivered});
    setState(state().copyWith({.items = std::move(items)}));
}

// Each reactor has one slot per message, and the newest reaction wins. With 200 held, one from 150
// is dropped and another from 200 replaces it. Replacing in place keeps the order of the slots.
void MessageNotifier::applySlot(const MessageReaction& reaction)
{
    std::vector<MessageReaction>& reactorSlots = reactionSlots_[reaction.targetMessageId];
    auto held = std::find_if(reactorSlots.begin(), reactorSlots.end(),
                             [&](const MessageReaction& r) { return r.reactorUserId == reaction.reactorUserId; });
    if (held == reactorSlots.end()) {
        reactorSlots.push_back(reaction);
    } else {
        if (reaction.emittedAt < held->emittedAt) return;
        *held = reaction;
    }
    recomputeReactions(reaction.targetMessageId);
}

void MessageNotifier::recomputeReactions(const QString& messageId)
{
    const QString me = ownUserId();
    const std::vector<MessageReaction> reactorSlots = reactionSlots_.value(messageId);
    const std::vector<ReactionSummary> summary = aggregateReactions(reactorSlots, me);

    auto reactions = state().reactionsByMsg;
    // The key is removed and no empty list is stored, because dropMessagesLocally takes a present
    // key to mean there are reactions.
    if (summary.empty()) {
        reactions.remove(messageId);
    } else {
        reactions.insert(messageId, summary);
    }
    auto mine = state().myReactionByMsg;
    auto own = std::find_if(reactorSlots.begin(), reactorSlots.end(), [&](const MessageReaction& r) { return r.reactorUserId == me; });
    // A taken-back reaction stays in its slot so that its time still blocks older ones, so the
    // removed flag has to be tested here.
    if (!me.isEmpty() && own != reactorSlots.end() && !own->removed && !own->emoji.isEmpty()) {
        mine.insert(messageId, own->emoji);
    } else {
        mine.remove(messageId);
    }
    setState(state().copyWith({.reactionsByMsg = std::move(reactions), .myReactionByMsg = std::move(mine)}));
}

void MessageNotifier::persistReaction(const MessageReaction& reaction)
{
    auto repo = live() ? ref_.read(reactionRepositoryProvider) : nullptr;
    if (!repo) return;
    // Repository and reaction are passed as parameters, which the coroutine copies into its frame.
    // Captures would die with the temporary lambda at the end of this statement.
    fireAndForget("reaction_persist", [](std::shared_ptr<ReactionRepository> repo, MessageReaction r) -> Task<void> {
        co_await repo->upsert(std::move(r));
    }(repo, reaction));
}

Task<void> MessageNotifier::onReaction(Envelope envelope)
{
    const auto reaction = MessageReaction::fromEnvelope(envelope);
    if (!reaction || !live()) co_return;
    applySlot(*reaction);
    persistReaction(*reaction);
}

// Choosing the emoji that is already set takes it back: the frame then carries an empty emoji and
// removed as true. Another emoji replaces the old one.
Task<void> MessageNotifier::sendReaction(QString messageId, QString emoji)
{
    const QString me = ownUserId();
    if (me.isEmpty()) co_return;
    const bool takeBack = state().myReactionByMsg.value(messageId) == emoji;
    MessageReaction reaction{.targetMessageId = messageId,
                             .reactorUserId = me,
                             .chatId = chatId_,
                             .emoji = takeBack ? QString() : emoji,
                             .removed = takeBack,
                             .emittedAt = Clock::current().nowMs()};

    // Saved before applySlot overwrites the slot, for the way back after a failed uplink.
    std::optional<MessageReaction> previous;
    for (const MessageReaction& r : reactionSlots_.value(messageId)) {
        if (r.reactorUserId == me) previous = r;
    }
    applySlot(reaction);

    Envelope frame;
    frame.event = QStringLiteral("message.reaction");
    frame.emittedAt = reaction.emittedAt;
    frame.chatId = chatId_;
    frame.payload = Json{{"target_message_id", json::toStd(messageId)},
                         {"emoji", json::toStd(reaction.emoji)},
                         {"removed", takeBack}};
    try {
        ref_.read(wsSendApiProvider)->sendUplink(frame);
    } catch (...) {
        logger.w("reaction uplink threw chat=" + chatId_.toStdString(), std::current_exception());
        if (!live()) co_return;
        // The old reaction goes back into its own place, so the emoji order stays as it was.
        std::vector<MessageReaction>& reactorSlots = reactionSlots_[messageId];
        // Written to the slot directly, as applySlot would reject the old reaction for its earlier
        // time. If there was none before, the slot is erased.
        auto own = std::find_if(reactorSlots.begin(), reactorSlots.end(), [&](const MessageReaction& r) { return r.reactorUserId == me; });
        if (own != reactorSlots.end()) {
            if (previous) {
                *own = *previous;
            } else {
                reactorSlots.erase(own);
            }
        }
        recomputeReactions(messageId);
        co_return;
    }
    // Reached only if the uplink did not throw, so a reaction that was put back is not stored.
    persistReaction(reaction);
}
