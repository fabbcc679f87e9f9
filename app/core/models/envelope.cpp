#include "app/core/models/envelope.h"

#include "app/core/models/delivery_receipt_text.h"


#include "app/core/models/envelope_head_text.h"
#include "app/core/models/frame_json.h"
#include "app/core/models/json_escape.h"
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

// Leaves value with no member and no item. Each container is emptied after its children, so
// the library finds nothing to flatten when it destroys one; what nests deeper than a frame
// may is left to the library.
void emptyFromLeaves(Json& value, int depth)
{
    if (depth > json::kMaxDepth) return;
    if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        for (auto& member : members) emptyFromLeaves(member.second, depth + 1);
        members.clear();
    } else if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        for (Json& item : items) emptyFromLeaves(item, depth + 1);
        items.clear();
    }
}

} // namespace

// An empty object made directly: Json::object() builds it from an empty initialiser list.
Envelope::Envelope() : payload(Json::value_t::object) {}

Envelope::~Envelope()
{
    emptyFromLeaves(payload, 0);
}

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
    if (carriesCiphertext()) {
        Json list = Json::array();
        for (const auto& f : *ciphertextFragments) list.push_back(f.toJson());
        out["ciphertext_fragments"] = std::move(list);
    }
    return out;
}

namespace {

// Frame text written straight from the record, the bytes toJson().dump() gives (keys in the same
// order, compact, texts escaped as the JSON library escapes them): every sent frame went through
// a JSON tree built only to be dumped, which cost more than the sending.
class FrameWriter {
public:
    explicit FrameWriter(std::string& out) : out_(out) {}

    void key(std::string_view name)
    {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    void open() { out_ += '{'; first_ = true; }
    void close() { out_ += '}'; first_ = false; }

    void text(std::string_view name, const QString& value) { key(name); quoted(value); }
    void text(std::string_view name, const std::optional<QString>& value)
    {
        if (value) text(name, *value);
    }
    void number(std::string_view name, int64_t value) { key(name); out_ += std::to_string(value); }
    void number(std::string_view name, const std::optional<int64_t>& value)
    {
        if (value) number(name, *value);
    }
    void json(std::string_view name, const Json& value)
    {
        key(name);
        if (flatObject(value)) return;
        nlohmann::detail::serializer<Json> s(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                                             Json::error_handler_t::replace);
        s.dump(value, false, false, 0);
    }

private:
    // Well-formed UTF-8: the library writes it as it is, apart from the escapes.
    static bool wellFormed(const std::string& text)
    {
        unsigned char any = 0;
        for (const char c : text) any |= static_cast<unsigned char>(c);
        return any < 0x80 || QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8();
    }
    // The object of texts, whole numbers, booleans and nulls that most payloads are (an ack's,
    // a receipt's), written without the library's serializer, which cost more than the rest of
    // such a frame; false (nothing written) for anything else.
    bool flatObject(const Json& value)
    {
        if (!value.is_object()) return false;
        const auto& members = value.get_ref<const Json::object_t&>();
        for (const auto& member : members) {
            const Json& v = member.second;
            const bool plain = v.is_boolean() || v.is_null() || v.is_number_integer() ||
                               (v.is_string() && wellFormed(v.get_ref<const std::string&>()));
            if (!plain || !wellFormed(member.first)) return false;
        }
        out_ += '{';
        bool first = true;
        for (const auto& member : members) {
            const std::string& k = member.first;
            const Json& v = member.second;
            if (!first) out_ += ',';
            first = false;
            out_ += '"';
            jsonescape::appendEscaped(out_, k.data(), k.size());
            out_ += "\":";
            if (v.is_string()) {
                const std::string& text = v.get_ref<const std::string&>();
                out_ += '"';
                jsonescape::appendEscaped(out_, text.data(), text.size());
                out_ += '"';
            } else if (v.is_number_unsigned()) {
                out_ += std::to_string(v.get<uint64_t>());
            } else if (v.is_number_integer()) {
                out_ += std::to_string(v.get<int64_t>());
            } else if (v.is_boolean()) {
                out_ += v.get<bool>() ? "true" : "false";
            } else {
                out_ += "null";
            }
        }
        out_ += '}';
        return true;
    }

    // A text as the library writes it: QString's UTF-8 is always well formed, so only the quote,
    // the backslash and the characters below U+0020 change.
    void quoted(const QString& value)
    {
        out_ += '"';
        const QChar* p = value.constData();
        const qsizetype n = value.size();
        qsizetype i = 0;
        bool escapes = false;
        for (; i < n && p[i].unicode() < 0x80; ++i)
            escapes = escapes || jsonescape::needsEscape(static_cast<unsigned char>(p[i].unicode()));
        if (i == n && !escapes) {
            // Most texts: narrowed in one go rather than appended unit by unit.
            const size_t at = out_.size();
            out_.resize(at + static_cast<size_t>(n));
            char* to = out_.data() + at;
            for (qsizetype k = 0; k < n; ++k) to[k] = static_cast<char>(p[k].unicode());
        } else if (i == n) {
            for (qsizetype k = 0; k < n; ++k) {
                const auto c = static_cast<unsigned char>(p[k].unicode());
                if (jsonescape::needsEscape(c)) {
                    jsonescape::appendEscapeOf(out_, c);
                } else {
                    out_ += static_cast<char>(c);
                }
            }
        } else {
            const QByteArray utf8 = value.toUtf8();
            jsonescape::appendEscaped(out_, utf8.constData(), static_cast<size_t>(utf8.size()));
        }
        out_ += '"';
    }

    std::string& out_;
    bool first_ = true;
};

} // namespace

std::string deliveryReceiptText(const QString& traceId, int64_t emittedAt, const std::optional<QString>& chatId,
                                const QString& toId, const QString& toType, const QString& messageId)
{
    std::string out;
    out.reserve(192);
    FrameWriter w(out);
    w.open();
    w.text("version", kEnvelopeVersion);
    w.text("event", QStringLiteral("message.delivered"));
    w.text("trace_id", traceId);
    w.number("emitted_at", emittedAt);
    w.text("chat_id", chatId);
    w.key("to");
    w.open();
    w.text("id", toId);
    w.text("type", toType);
    w.close();
    w.key("payload");
    w.open();
    w.text("message_id", messageId);
    w.number("delivered_at", emittedAt);
    w.close();
    w.close();
    return out;
}

std::string Envelope::toText() const
{
    std::string out;
    out.reserve(192 + (ciphertextFragments ? ciphertextFragments->size() * 256 : 0));
    FrameWriter w(out);
    w.open();
    w.text("version", version);
    w.text("event", event);
    w.text("trace_id", traceId);
    w.number("emitted_at", emittedAt);
    w.text("chat_id", chatId);
    w.text("chat_type", chatType);
    w.text("origin_device_id", originDeviceId);
    w.text("target_device_id", targetDeviceId);
    w.number("seq", seq);
    w.number("dseq", dseq);
    if (to) {
        w.key("to");
        w.open();
        w.text("id", to->id);
        w.text("type", to->type);
        w.close();
    }
    if (sender) {
        w.key("sender");
        w.open();
        w.text("id", sender->id);
        w.text("type", sender->type);
        w.text("nick_name", sender->nickName);
        w.close();
    }
    if (payload.is_null()) {
        w.key("payload");
        out += "{}";
    } else {
        w.json("payload", payload);
    }
    if (carriesCiphertext()) {
        w.key("ciphertext_fragments");
        out += '[';
        bool firstFragment = true;
        for (const CiphertextFragmentWire& f : *ciphertextFragments) {
            if (!firstFragment) out += ',';
            firstFragment = false;
            w.open();
            w.text("device_id", f.deviceId);
            w.text("type", f.type);
            if (f.x3dh) {
                w.key("x3dh");
                w.open();
                w.text("sender_identity_key", f.x3dh->senderIdentityKey);
                w.text("sender_ephemeral_key", f.x3dh->senderEphemeralKey);
                w.number("used_spk_id", f.x3dh->usedSpkId);
                w.number("used_opk_id", f.x3dh->usedOpkId);
                w.close();
            }
            w.key("ratchet");
            w.open();
            w.text("dh", f.ratchet.dh);
            w.number("pn", f.ratchet.pn);
            w.number("n", f.ratchet.n);
            w.close();
            w.text("ciphertext", f.ciphertext);
            w.close();
        }
        out += ']';
    }
    w.close();
    return out;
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
