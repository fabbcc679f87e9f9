/*
 * Turns a RatchetState into its stored JSON text and back, and wipes its secret members.
 * serialize() passes the members one after another to a StateWriter, which appends them straight
 * to one buffer, while deserialize() parses the text into a tree and picks the members out by
 * name. The two must agree on names and types, so a change to one needs the matching change in the
 * other. Optional members are written only when set, and reading leaves them unset when the lookup
 * yields null.
 */
#include "app/core/crypto/ratchet/ratchet_state.h"


#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/json_fields.h"
#include "app/core/crypto/primitives/secret_bytes.h"
#include "app/core/models/json_escape.h"
#include "platform/json/json.h"

#include <charconv>
#include <cstdint>

namespace {

// The stored form is written directly, byte for byte as the JSON library would print the same
// members: building the tree first cost more than the rest of a send's step.
class StateWriter {
public:
    StateWriter() { out_.reserve(1024); }
    void integer(const char* key, int64_t value)
    {
        name(key);
        // A 64-bit integer takes at most 20 characters with its sign, so 24 cannot run out.
        // to_chars writes no terminating zero, hence the append by length.
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, r.ptr - digits);
    }
    // Standard base64 with padding, as QByteArray::toBase64 writes it.
    void bytes(const char* key, const QByteArray& value)
    {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        name(key);
        const auto* in = reinterpret_cast<const unsigned char*>(value.constData());
        const qsizetype n = value.size();
        const qsizetype at = out_.size();
        // Two quotes plus four characters for each started group of three bytes: a 32-byte key
        // takes 2 + 11 * 4 = 46. The full size is set first because `o` points into the buffer,
        // and growing it later could move the bytes.
        out_.resize(at + 2 + (n + 2) / 3 * 4);
        char* o = out_.data() + at;
        *o++ = '"';
        qsizetype i = 0;
        for (; i + 3 <= n; i += 3) {
            const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
            *o++ = kAlphabet[v >> 18];
            *o++ = kAlphabet[(v >> 12) & 63];
            *o++ = kAlphabet[(v >> 6) & 63];
            *o++ = kAlphabet[v & 63];
        }
        // One or two bytes are left. A 32-byte key leaves two after ten full groups, which give
        // three characters and one '='; a single byte gives two characters and two '='.
        if (i < n) {
            const bool two = i + 1 < n;
            const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
            *o++ = kAlphabet[v >> 18];
            *o++ = kAlphabet[(v >> 12) & 63];
            *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
            *o++ = '=';
        }
        *o = '"';
    }
    // UTF-8 text, escaped as the library prints it (control characters, quote and backslash
    // only; the rest as it is).
    void text(const char* key, const QByteArray& utf8)
    {
        name(key);
        out_ += '"';
        jsonescape::appendEscaped(out_, utf8.constData(), static_cast<size_t>(utf8.size()));
        out_ += '"';
    }
    // Hands the buffer over, so this is the writer's last call. The opening brace comes from the
    // first name(), so at least one member must have been written.
    QByteArray finish()
    {
        out_ += '}';
        return std::move(out_);
    }

private:
    // An empty buffer marks the first member, which opens the object. The key is copied unescaped,
    // so it must hold no quote, backslash or control character.
    void name(const char* key)
    {
        out_ += out_.isEmpty() ? '{' : ',';
        out_ += '"';
        out_.append(key);
        out_.append("\":", 2);
    }
    QByteArray out_;
};

} // namespace

QByteArray RatchetState::serialize() const
{
    StateWriter w;
    w.integer("state_version", 1);
    w.bytes("dh_send_priv", ownRatchetPrivateKey);
    w.bytes("dh_send_pub", ownRatchetPublicKey);
    w.bytes("peer_dh", peerRatchetPublicKey);
    w.bytes("root_key", rootKey);
    w.bytes("sending_chain", sendingChainKey);
    w.integer("sending_n", sendingCount);
    w.bytes("receiving_chain", receivingChainKey);
    w.integer("receiving_n", receivingCount);
    w.integer("previous_sending_n", previousSendingCount);
    w.bytes("ad", associatedData);
    w.integer("num_sent_since_prekey", sentSincePrekey);
    if (cachedX3dh) w.text("cached_x3dh", cachedX3dh->toUtf8());
    if (bootstrapEphemeralKey) w.bytes("bootstrap_ephemeral", *bootstrapEphemeralKey);
    return w.finish();
}

RatchetState RatchetState::deserialize(const QByteArray& bytes)
{
    const Json j = json::parse(bytes.toStdString());
    if (!j.is_object()) throw json::JsonTypeError("state", "object", j.type_name());
    // Checked before the other members, so that another version is reported as such and not as a
    // bad field. Only the JSON integer 1 passes, not 1.0 or a string.
    const Json& version = cryptojson::member(j, "state_version");
    if (!version.is_number_integer() || version.get<int64_t>() != 1)
        throw RatchetStateError("unsupported ratchet state_version " + QString::fromStdString(version.dump()));
    RatchetState s;
    s.ownRatchetPrivateKey = cryptojson::requiredBytes(j, "dh_send_priv");
    s.ownRatchetPublicKey = cryptojson::requiredBytes(j, "dh_send_pub");
    s.peerRatchetPublicKey = cryptojson::requiredBytes(j, "peer_dh");
    s.rootKey = cryptojson::requiredBytes(j, "root_key");
    s.sendingChainKey = cryptojson::requiredBytes(j, "sending_chain");
    s.sendingCount = cryptojson::requiredInt(j, "sending_n");
    s.receivingChainKey = cryptojson::requiredBytes(j, "receiving_chain");
    s.receivingCount = cryptojson::requiredInt(j, "receiving_n");
    s.previousSendingCount = cryptojson::requiredInt(j, "previous_sending_n");
    s.associatedData = cryptojson::requiredBytes(j, "ad");
    const Json& sent = cryptojson::member(j, "num_sent_since_prekey");
    // Null counts as 0 here, unlike the other counters.
    s.sentSincePrekey = sent.is_null() ? 0 : cryptojson::requiredInt(j, "num_sent_since_prekey");
    const Json& cached = cryptojson::member(j, "cached_x3dh");
    if (!cached.is_null()) {
        if (!cached.is_string()) throw json::JsonTypeError("cached_x3dh", "string", cached.type_name());
        s.cachedX3dh = QString::fromStdString(cached.get<std::string>());
    }
    if (!cryptojson::member(j, "bootstrap_ephemeral").is_null())
        s.bootstrapEphemeralKey = cryptojson::requiredBytes(j, "bootstrap_ephemeral");
    return s;
}

// Public keys, counters, associated data and the cached bootstrap stay. secret::wipe overwrites
// only bytes that an array owns alone, so a copy of the state that still shares a buffer keeps its
// keys.
void RatchetState::wipeSecrets()
{
    secret::wipe(ownRatchetPrivateKey);
    secret::wipe(rootKey);
    secret::wipe(sendingChainKey);
    secret::wipe(receivingChainKey);
}
