/*
 * Converts an encrypted fragment and its two parts between structs and JSON. Byte fields travel as
 * base64 text, optional parts are left out when unset, and each fromJson checks that it got an
 * object before it reads members, so malformed input ends in an exception and not in a half-filled
 * struct. CiphertextFragment hands its nested objects to the other two types.
 */
#include "app/core/crypto/session/ciphertext_fragment.h"

#include "app/core/crypto/base64.h"
#include "app/core/crypto/json_fields.h"

Json X3DHBootstrap::toJson() const
{
    Json j;
    j["sender_identity_key"] = b64::encodeStd(senderIdentityKey);
    j["sender_ephemeral_key"] = b64::encodeStd(senderEphemeralKey);
    j["used_spk_id"] = usedSpkId;
    // Left out, not written as null, when the session was begun without a one-time prekey.
    if (usedOpkId) j["used_opk_id"] = *usedOpkId;
    return j;
}

X3DHBootstrap X3DHBootstrap::fromJson(const Json& j)
{
    if (!j.is_object()) throw json::JsonTypeError("x3dh", "object", j.type_name());
    X3DHBootstrap b;
    b.senderIdentityKey = cryptojson::requiredBytes(j, "sender_identity_key");
    b.senderEphemeralKey = cryptojson::requiredBytes(j, "sender_ephemeral_key");
    // Key ids are 32-bit, as in the bundle: a wider id names no key of ours and must not wrap onto one.
    b.usedSpkId = json::as<int>(cryptojson::required(j, "used_spk_id", &Json::is_number_integer, "integer"), "used_spk_id");
    // No id means the sender used no one-time prekey; bootstrapResponderState then derives without
    // one.
    b.usedOpkId = json::readOpt<int>(j, "used_opk_id");
    return b;
}

Json RatchetHeader::toJson() const
{
    Json j;
    j["dh"] = b64::encodeStd(ratchetKey);
    j["pn"] = pn;
    j["n"] = n;
    return j;
}

RatchetHeader RatchetHeader::fromJson(const Json& j)
{
    if (!j.is_object()) throw json::JsonTypeError("ratchet", "object", j.type_name());
    return {cryptojson::requiredBytes(j, "dh"), cryptojson::requiredInt(j, "pn"), cryptojson::requiredInt(j, "n")};
}

Json CiphertextFragment::toJson() const
{
    Json j;
    j["device_id"] = deviceId.toStdString();
    j["type"] = type.toStdString();
    if (x3dh) j["x3dh"] = x3dh->toJson();
    j["ratchet"] = header.toJson();
    j["ciphertext"] = b64::encodeStd(ciphertext);
    return j;
}

CiphertextFragment CiphertextFragment::fromJson(const Json& j)
{
    if (!j.is_object()) throw json::JsonTypeError("fragment", "object", j.type_name());
    CiphertextFragment f;
    f.deviceId = QString::fromStdString(cryptojson::required(j, "device_id", &Json::is_string, "string").get<std::string>());
    f.type = QString::fromStdString(cryptojson::required(j, "type", &Json::is_string, "string").get<std::string>());
    const auto x3dh = j.find("x3dh");
    // A null x3dh counts as absent. The type is not compared with it, which is why
    // decryptFromFragment asks for both isPrekey() and x3dh before it bootstraps.
    if (x3dh != j.end() && !x3dh->is_null()) f.x3dh = X3DHBootstrap::fromJson(*x3dh);
    f.header = RatchetHeader::fromJson(cryptojson::required(j, "ratchet", &Json::is_object, "object"));
    f.ciphertext = cryptojson::requiredBytes(j, "ciphertext");
    return f;
}
