#pragma once
// One user's reaction to one message, read from a "message.reaction" frame, and the
// per-emoji fold of a message's reactions.

#include "app/core/models/envelope.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct MessageReaction {
    QString targetMessageId;
    QString reactorUserId;
    QString chatId;
    QString emoji;
    bool removed = false;
    int64_t emittedAt = 0;

    // None when the frame names no target or no reactor. The reactor is the sender the service
    // stamped on the envelope; the payload's "reactor_user_id" only stands in when the envelope
    // carries no sender id, so a client cannot react in another user's name.
    static std::optional<MessageReaction> fromEnvelope(const Envelope& e);

    bool operator==(const MessageReaction&) const = default;
};

struct ReactionSummary {
    QString emoji;
    int count = 0; // distinct reactors
    bool reactedByMe = false;
    QStringList reactorIds; // in the order they first reacted

    bool operator==(const ReactionSummary&) const = default;
};

// Withdrawn and emoji-less reactions are skipped (a withdrawal does not cancel another
// reaction); emojis in the order first met.
std::vector<ReactionSummary> aggregateReactions(const std::vector<MessageReaction>& reactions, const QString& myUserId);
