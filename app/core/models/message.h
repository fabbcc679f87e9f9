#pragma once
// The one record every chat message passes through: an optimistic outgoing bubble, a message
// from a frame, a stored row, a recall notice, a message from history sync.
//
//   Message m = Message::draft({.chatId = c, .clientMsgId = newUuidV4(), .emittedAt = now,
//                               .fragments = {TextFragment{"hi"}}, .senderId = me});
//   ws.send("message.send", m.toUplinkPayload(MessageMode::normal));
//   Message acked = m.copyWith({.id = serverId, .localStatus = LocalStatus::sent});

#include "app/core/models/fragment.h"
#include "app/core/models/local_status.h"
#include "app/core/models/reply_ref.h"
#include "app/core/models/settable.h"
#include "app/core/models/streaming_state.h"
#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

enum class MessageMode { normal, thinking };
// "MessageMode.normal"
QString toString(MessageMode mode);
// "normal" or "thinking"; any other text reads as normal.
QString wireName(MessageMode mode);
MessageMode messageModeFromWire(const QString& text);

// Why a failed outgoing bubble failed.
// notEncrypted: encryption is on for the conversation and this send could not be encrypted;
// peerKeyChanged: the peer's device keys differ from those first seen for it.
enum class FailedSendReason { uploadFailed, notDelivered, notEncrypted, peerKeyChanged };
QString toString(FailedSendReason reason);

namespace Ulid {
// 26 Crockford characters: 10 of the millisecond time, 16 random.
QString generate();
} // namespace Ulid

// "msg-" followed by a new ULID: 30 characters.
QString newMessageId();

struct MessageDraft {
    QString chatId;
    QString clientMsgId;
    int64_t emittedAt = 0;
    std::vector<Fragment> fragments;
    QString senderId;
    std::vector<MentionFragment> mentions;
    std::optional<ReplyRef> replyTo;
};

// Omitted fields keep their value; metadata also takes an explicit null, which removes it.
struct MessageChanges {
    std::optional<std::vector<Fragment>> fragments;
    std::optional<QString> id;
    std::optional<LocalStatus> localStatus;
    Settable<Json> metadata;
    std::optional<StreamingState> streaming;
};

struct Message {
    QString id; // the service's id; empty until acknowledged
    std::optional<QString> clientMsgId;
    std::optional<QString> uplinkMessageId; // "message_id" of the outgoing payload
    QString chatId;
    QString senderId;
    std::optional<QString> senderDisplayName;
    std::vector<Fragment> fragments;
    std::vector<MentionFragment> mentions;
    std::optional<ReplyRef> replyTo;
    MessageMode mode = MessageMode::normal;
    StreamingState streaming;
    int64_t emittedAt = 0;
    LocalStatus localStatus = LocalStatus::sent;
    std::optional<Json> metadata; // a JSON object when present

    // The optimistic bubble of an outgoing message.
    static Message draft(MessageDraft d);

    Message copyWith(MessageChanges changes) const;

    // The payload of the outgoing "message.send".
    Json toUplinkPayload(MessageMode sendMode) const;

    // metadata "kind" when it is a text.
    std::optional<QString> metaKind() const;
    bool isE2eeEncrypted() const;
    bool isFromHistorySync() const;

    bool operator==(const Message&) const = default;
};
