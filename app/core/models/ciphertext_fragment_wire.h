#pragma once
// The wire form of one end-to-end encrypted copy of a message, addressed to one recipient
// device. Keys and sealed bytes stay base64 text here; the encryption code converts them.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct RatchetHeaderWire {
    QString dh; // sender's X25519 ratchet public key, base64
    int64_t pn = 0; // length of the previous sending chain
    int64_t n = 0;  // message number in the current chain

    static RatchetHeaderWire fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const RatchetHeaderWire&) const = default;
};

struct X3DHBlock {
    QString senderIdentityKey;  // base64
    QString senderEphemeralKey; // base64
    int64_t usedSpkId = 0;
    std::optional<int64_t> usedOpkId; // absent when no one-time prekey was left

    static X3DHBlock fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const X3DHBlock&) const = default;
};

struct CiphertextFragmentWire {
    QString deviceId;
    QString type; // "prekey" (carries an X3DH block and opens a session) or "msg"
    std::optional<X3DHBlock> x3dh;
    RatchetHeaderWire ratchet;
    QString ciphertext; // base64

    static CiphertextFragmentWire fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const CiphertextFragmentWire&) const = default;
};

inline void to_json(Json& j, const RatchetHeaderWire& v) { j = v.toJson(); }
inline void to_json(Json& j, const X3DHBlock& v) { j = v.toJson(); }
inline void to_json(Json& j, const CiphertextFragmentWire& v) { j = v.toJson(); }
