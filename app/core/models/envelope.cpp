#include "app/core/models/envelope.h"

#include "app/core/models/envelope_head_text.h"
#include "app/core/models/frame_json.h"
#include "app/core/models/wire_json.h"

#include <QByteArrayView>

namespace {

std::optional<std::vector<CiphertextFragmentWire>> readFragments(const Json& j)
{
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("ciphertext_fragments");
    if (it == j.end()) return std::nullopt;
    std::vector<CiphertextFragmentWire> out;
    if (!it->is_array()) return out; // present but not a list (null included): empty
    out.reserve(it->size());
    for (const Json& item : *it) out.push_back(CiphertextFragmentWire::fromJson(json::asObject(item, "ciphertext_fragments")));
    return out;
}

// Every field but the payload.
Envelope readHead(const Json& j)
{
    json::asObject(j, "envelope");
    Envelope e;
    e.ciphertextFragments = readFragments(j);
    e.version = headtext::orFallback(j, "version", kEnvelopeVersion);
    e.event = headtext::required(j, "event");
    e.traceId = headtext::optional(j, "trace_id");
    e.chatId = headtext::optional(j, "chat_id");
    e.chatType = headtext::optional(j, "chat_type");
    e.originDeviceId = headtext::optional(j, "origin_device_id");
    e.targetDeviceId = headtext::optional(j, "target_device_id");
    e.emittedAt = wire::requireTruncated(j, "emitted_at");
    e.seq = wire::optTruncated(j, "seq");
    e.dseq = wire::optTruncated(j, "dseq");
    if (const Json* to = json::find(j, "to")) e.to = ChatRef::fromJson(json::asObject(*to, "to"));
    if (const Json* s = json::find(j, "sender")) e.sender = Sender::fromJson(json::asObject(*s, "sender"));
    if (const Json* p = json::find(j, "payload")) json::asObject(*p, "payload");
    return e;
}

} // namespace

Envelope Envelope::fromJson(const Json& j)
{
    Envelope e = readHead(j);
    if (const Json* p = json::find(j, "payload")) e.payload = *p;
    return e;
}

Envelope Envelope::fromJson(Json&& j)
{
    Envelope e = readHead(j);
    if (auto it = j.find("payload"); it != j.end() && it->is_object()) e.payload = std::move(*it);
    return e;
}

Envelope Envelope::fromText(std::string_view text)
{
    // Most frames take the quick reader straight away: it accepts only well-formed UTF-8 nested
    // no deeper than the limit, so what it reads needs neither check below.
    if (std::optional<Json> common = framejson::readCommon(text); common && common->is_object())
        return fromJson(std::move(*common));
    if (json::nestsTooDeep(text))
        throw FrameDecodeError("frame nests deeper than " + std::to_string(json::kMaxDepth) + " levels");
    // The JSON parser refuses malformed UTF-8 outright; one bad byte should not lose the
    // whole frame, so each malformed sequence becomes U+FFFD first.
    std::string repaired;
    if (!QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) {
        repaired = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
        text = repaired;
    }
    // The library reads (and judges) what the quick reader declines.
    std::optional<Json> common = repaired.empty() ? std::nullopt : framejson::readCommon(text);
    Json j = common ? std::move(*common) : Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) throw FrameDecodeError("frame is not valid JSON text");
    if (!j.is_object()) throw FrameDecodeError("frame is a JSON " + json::typeName(j) + ", not an object");
    return fromJson(std::move(j));
}

Json Envelope::toJson() const
{
    Json out = Json::object();
    out["version"] = json::toStd(version);
    out["event"] = json::toStd(event);
    wire::putOpt(out, "trace_id", traceId);
    out["emitted_at"] = emittedAt;
    wire::putOpt(out, "chat_id", chatId);
    wire::putOpt(out, "chat_type", chatType);
    wire::putOpt(out, "origin_device_id", originDeviceId);
    wire::putOpt(out, "target_device_id", targetDeviceId);
    wire::putOpt(out, "seq", seq);
    wire::putOpt(out, "dseq", dseq);
    if (to) out["to"] = to->toJson();
    if (sender) out["sender"] = sender->toJson();
    out["payload"] = payload.is_null() ? Json::object() : payload;
    if (ciphertextFragments && !ciphertextFragments->empty()) {
        Json list = Json::array();
        for (const auto& f : *ciphertextFragments) list.push_back(f.toJson());
        out["ciphertext_fragments"] = std::move(list);
    }
    return out;
}

std::string Envelope::toText() const
{
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

Envelope Envelope::copyWith(Json newPayload) const
{
    Envelope e = *this;
    e.payload = std::move(newPayload);
    return e;
}

Envelope Envelope::withConnectionEpoch(const QString& epoch) const
{
    Envelope e = *this;
    e.connectionEpoch = epoch;
    return e;
}
