#pragma once
// One frame of the realtime protocol, in either direction: routing and sequencing fields
// around a free-form payload object, plus one ciphertext fragment per recipient device for
// end-to-end encrypted messages.
//
//   Envelope e = Envelope::fromText(frameBytes);   // throws on a malformed frame
//   socket.send(e.copyWith(plain).toText());

#include "app/core/models/ciphertext_fragment_wire.h"
#include "app/core/models/envelope_parts.h"
#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline const QString kEnvelopeVersion = QStringLiteral("2");

// Frame text that is not one JSON object (or nests deeper than a frame ever does).
class FrameDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Envelope {
    QString version = kEnvelopeVersion;
    QString event;
    std::optional<QString> traceId;
    int64_t emittedAt = 0;
    std::optional<QString> chatId;
    std::optional<QString> chatType;
    std::optional<QString> originDeviceId;
    std::optional<QString> targetDeviceId;
    std::optional<int64_t> seq;
    std::optional<int64_t> dseq;
    // Epoch of the connection the frame arrived on; never on the wire.
    std::optional<QString> connectionEpoch;
    std::optional<ChatRef> to;
    std::optional<Sender> sender;
    Json payload = Json::object(); // always an object
    std::optional<std::vector<CiphertextFragmentWire>> ciphertextFragments;

    // Whether it carries ciphertext: a list with a fragment at least.
    bool carriesCiphertext() const { return ciphertextFragments && !ciphertextFragments->empty(); }

    // Defined out of line: a defaulted default constructor would have every value-initialised
    // envelope (each frame read) zeroed whole before its members are built.
    Envelope();
    Envelope(const Envelope&) = default;
    Envelope(Envelope&&) noexcept = default;
    Envelope& operator=(const Envelope&) = default;
    Envelope& operator=(Envelope&&) noexcept = default;
    // Empties the payload from its leaves up first: the JSON library's own destruction of a
    // nested tree takes a heap block (often two) for its work list, for every frame.
    ~Envelope();

    // Strict readers: a missing required key or a value of the wrong type raises
    // json::JsonTypeError; the rvalue form moves the payload instead of copying it.
    static Envelope fromJson(const Json& j);
    static Envelope fromJson(Json&& j);
    // Decodes UTF-8 frame text (malformed sequences read as U+FFFD); FrameDecodeError when it
    // is not one JSON object, else as fromJson.
    static Envelope fromText(std::string_view text);

    Json toJson() const;
    // Compact UTF-8 text; never fails (invalid UTF-8 in a payload becomes U+FFFD).
    std::string toText() const;

    Envelope copyWith(Json newPayload) const;
    Envelope withConnectionEpoch(const QString& epoch) const;

    bool operator==(const Envelope&) const = default;
};

inline void to_json(Json& j, const Envelope& v) { j = v.toJson(); }
