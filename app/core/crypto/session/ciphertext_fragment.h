#pragma once
// The encrypted copy of one message for one device, with the X3DH bootstrap on "prekey"
// fragments, and the JSON forms of its parts.

#include "app/core/crypto/ratchet/ratchet_header_bytes.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct X3DHBootstrap {
    QByteArray senderIdentityKey;
    QByteArray senderEphemeralKey;
    int usedSpkId = 0;
    std::optional<int> usedOpkId;

    bool operator==(const X3DHBootstrap&) const = default;
    Json toJson() const;
    // Requires the first three members; "used_opk_id" is optional.
    static X3DHBootstrap fromJson(const Json& j);
};

struct RatchetHeader {
    QByteArray ratchetKey;
    int64_t pn = 0;
    int64_t n = 0;

    bool operator==(const RatchetHeader&) const = default;
    Json toJson() const;
    static RatchetHeader fromJson(const Json& j);
    RatchetHeaderBytes bytes() const { return {ratchetKey, pn, n}; }
};

struct CiphertextFragment {
    static constexpr const char* kPrekey = "prekey";
    static constexpr const char* kMsg = "msg";

    QString deviceId;
    QString type; // "prekey" or "msg"
    std::optional<X3DHBootstrap> x3dh;
    RatchetHeader header;
    QByteArray ciphertext; // GCM tag appended

    bool operator==(const CiphertextFragment&) const = default;
    bool isPrekey() const { return type == kPrekey; }
    // {"device_id", "type", "x3dh" (only when present), "ratchet", "ciphertext"}.
    Json toJson() const;
    static CiphertextFragment fromJson(const Json& j);
};
