#pragma once
// Classifies one realtime event of a local agent's own connection: a chat message worth a turn
// (rendered to text, with its attachments and mentions), one of the four control events, or a
// reason to drop it. Pure; a field of an unreadable type throws json::JsonTypeError.

#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct Envelope;

struct InboundMedia {
    QString kind; // "image", "file", "audio" or "video"
    QString url;  // as sent, possibly relative
    QString name;
    std::optional<int64_t> duration;
};

struct LandedMedia {
    InboundMedia media;
    QString path;
};

struct AcceptedInbound {
    QString messageId;
    QString chatId;
    bool isGroup = false;
    QString senderId;
    QString senderName;
    QString text;
    QList<InboundMedia> media;
    QStringList mentions; // first-seen order, no repeats
    bool mentionsUs = true;
    std::optional<QString> replyToMsgId;
    std::optional<QString> replyPreviewText;
    std::optional<QString> replyPreviewName;
};

struct PermissionOutcome {
    QString requestId;
    QString operation;
    QString outcome;
    QString reason;
    bool isApproved() const;
};

struct RecallInstruction {
    QString chatId;
    QString targetMessageId;
};

struct MetadataInvalidation {
    QStringList scopes;
    bool touchesBehavior() const;
};

struct NotifySignal {
    QString type;
    QString entityId;
    QString eventId;
};

enum class InboundReject {
    malformed,
    notABusinessEvent,
    ownIdUnknown,
    systemSender,
    selfEcho,
    unsupportedMode,
    nothingRenderable,
};

enum class NotifySignalAction {
    repullGroupSettings,
    evictConversation,
    momentCommentCreated,
    momentCommentReplied,
    memberJoined,
    ignore,
};

// Exactly one member is set.
struct InboundResult {
    std::optional<AcceptedInbound> acceptedInbound;
    std::optional<InboundReject> reject;
    std::optional<PermissionOutcome> permission;
    std::optional<NotifySignal> signal;
    std::optional<MetadataInvalidation> invalidation;
    std::optional<RecallInstruction> recall;
};

// context: {"chat_id", "chat_type", and "sender": {"id", "nick_name"} when the envelope has one}.
Json inboundContextOf(const Envelope& e);
InboundResult filterInbound(const Json& context, const QString& event, const QString& ownUserId,
                            const Json& payload);

NotifySignalAction decideSignalAction(const QString& type);
bool mentionsUs(const QStringList& mentions, const QString& userId);
QStringList mentionIdsFromFragments(const Json& fragments);
QStringList mentionIdsFromContext(const Json& mentions);
QList<InboundMedia> extractMedia(const Json& fragments);
QString renderFragments(const Json& fragments);
