/*
 * Creates outgoing messages, derives changed copies of them and builds the payload that is sent. A
 * draft starts in the sending state without a service id; copyWith later fills in what has
 * changed, leaving the original untouched. The metadata readers share one lookup and treat a value
 * of the wrong JSON type like a missing one.
 */
#include "app/core/models/message.h"

#include "platform/ids/ids.h"

QString toString(MessageMode mode)
{
    return mode == MessageMode::thinking ? QStringLiteral("MessageMode.thinking") : QStringLiteral("MessageMode.normal");
}

QString wireName(MessageMode mode)
{
    return mode == MessageMode::thinking ? QStringLiteral("thinking") : QStringLiteral("normal");
}

MessageMode messageModeFromWire(const QString& text)
{
    return text == u"thinking" ? MessageMode::thinking : MessageMode::normal;
}

QString toString(FailedSendReason reason)
{
    switch (reason) {
    case FailedSendReason::uploadFailed: return QStringLiteral("FailedSendReason.uploadFailed");
    case FailedSendReason::notEncrypted: return QStringLiteral("FailedSendReason.notEncrypted");
    case FailedSendReason::peerKeyChanged: return QStringLiteral("FailedSendReason.peerKeyChanged");
    // Leaves the switch for the final return, which also covers a value outside the enum.
    case FailedSendReason::notDelivered: break;
    }
    return QStringLiteral("FailedSendReason.notDelivered");
}

QString Ulid::generate()
{
    return newUlid();
}

QString newMessageId()
{
    return QStringLiteral("msg-") + Ulid::generate();
}

Message Message::draft(MessageDraft d)
{
    Message m;
    m.clientMsgId = std::move(d.clientMsgId);
    // Made once per draft and carried along by copyWith, which has no way to change it, so
    // payloads built from any copy keep the same message_id.
    m.uplinkMessageId = newMessageId();
    m.chatId = std::move(d.chatId);
    m.senderId = std::move(d.senderId);
    m.fragments = std::move(d.fragments);
    m.mentions = std::move(d.mentions);
    m.replyTo = std::move(d.replyTo);
    m.emittedAt = d.emittedAt;
    m.localStatus = LocalStatus::sending;
    return m;
}

Message Message::copyWith(MessageChanges changes) const
{
    Message m = *this;
    if (changes.fragments) m.fragments = std::move(*changes.fragments);
    if (changes.id) m.id = std::move(*changes.id);
    if (changes.localStatus) m.localStatus = *changes.localStatus;
    if (changes.streaming) m.streaming = std::move(*changes.streaming);
    // An explicit null and a given JSON null both clear the metadata. Any other value replaces the
    // old one whole: {"a":1} changed with {"b":2} leaves only b.
    if (changes.metadata.given()) {
        const auto& v = changes.metadata.value();
        if (v && !v->is_null()) m.metadata = *v;
        else m.metadata.reset();
    }
    return m;
}

// The mode sent is the argument; the message's own mode field is not read here.
Json Message::toUplinkPayload(MessageMode sendMode) const
{
    Json fragmentList = Json::array();
    for (const Fragment& f : fragments) fragmentList.push_back(f.toJson());
    Json mentionList = Json::array();
    for (const MentionFragment& f : mentions) mentionList.push_back(f.toJson());

    Json context = Json::object();
    context["mentions"] = std::move(mentionList);
    // The reply key is present even without a quoted message, as null, whereas message_id below is
    // left out when unset.
    context["reply"] = replyTo ? replyTo->toJson() : Json(nullptr);
    Json body = Json::object();
    body["fragments"] = std::move(fragmentList);
    Json message = Json::object();
    message["body"] = std::move(body);
    message["context"] = std::move(context);

    Json out = Json::object();
    if (uplinkMessageId) out["message_id"] = json::toStd(*uplinkMessageId);
    out["message_mode"] = json::toStd(wireName(sendMode));
    out["message"] = std::move(message);
    return out;
}

// The pointer refers into the given metadata, so it must not outlive that object or a change to
// it. Null stands for absent metadata, metadata that is not an object, and a missing key.
static const Json* metaValue(const std::optional<Json>& metadata, const char* key)
{
    if (!metadata || !metadata->is_object()) return nullptr;
    auto it = metadata->find(key);
    return it == metadata->end() ? nullptr : &*it;
}

std::optional<QString> Message::metaKind() const
{
    const Json* v = metaValue(metadata, "kind");
    if (!v || !v->is_string()) return std::nullopt;
    return json::toQString(v->get_ref<const std::string&>());
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool Message::isE2eeEncrypted() const
{
    const Json* v = metaValue(metadata, "e2ee_encrypted");
    return v && v->is_boolean() && v->get<bool>();
}

bool Message::isFromHistorySync() const
{
    const Json* v = metaValue(metadata, "from_history_sync");
    return v && v->is_boolean() && v->get<bool>();
}
