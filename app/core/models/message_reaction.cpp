/*
 * Turns a reaction frame into a record, and folds a list of such records into one summary per
 * emoji. The fold keeps three structures in step: the summaries, a map from emoji to summary
 * index, and a set of reactors at that same index.
 */
#include "app/core/models/message_reaction.h"

#include "app/core/models/wire_json.h"

#include <QHash>
#include <QSet>

std::optional<MessageReaction> MessageReaction::fromEnvelope(const Envelope& e)
{
    const auto target = wire::optText(e.payload, "target_message_id");
    auto reactor = wire::optText(e.payload, "reactor_user_id");
    // An empty sender id is treated as absent, so the payload's reactor then stays in place.
    if (e.sender && e.sender->id && !e.sender->id->isEmpty()) reactor = e.sender->id;
    if (!target || target->isEmpty() || !reactor || reactor->isEmpty()) return std::nullopt;

    const Json* removed = json::find(e.payload, "removed");
    return MessageReaction{*target,
                           *reactor,
                           e.chatId.value_or(QString()),
                           wire::text(e.payload, "emoji"),
                           removed && removed->is_boolean() && removed->get<bool>(),
                           e.emittedAt};
}

std::vector<ReactionSummary> aggregateReactions(const std::vector<MessageReaction>& reactions, const QString& myUserId)
{
    std::vector<ReactionSummary> out;
    QHash<QString, size_t> indexOfEmoji;
    std::vector<QSet<QString>> reactorsOf;
    for (const MessageReaction& r : reactions) {
        if (r.removed || r.emoji.isEmpty()) continue;
        auto found = indexOfEmoji.constFind(r.emoji);
        // An index equal to out.size() marks an emoji not met before; its summary and its reactor
        // set are then appended together so that one index serves both.
        size_t i = found == indexOfEmoji.cend() ? out.size() : *found;
        if (i == out.size()) {
            indexOfEmoji.insert(r.emoji, i);
            out.push_back(ReactionSummary{r.emoji});
            reactorsOf.emplace_back();
        }
        // A repeated reaction by the same user adds nothing: A, B, A on one emoji gives a count of
        // 2.
        if (reactorsOf[i].contains(r.reactorUserId)) continue;
        reactorsOf[i].insert(r.reactorUserId);
        ReactionSummary& s = out[i];
        s.reactorIds.append(r.reactorUserId);
        s.count = static_cast<int>(s.reactorIds.size());
        s.reactedByMe = s.reactedByMe || r.reactorUserId == myUserId;
    }
    return out;
}
