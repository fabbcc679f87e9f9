#include "app/core/crypto/session/ciphertext_fragment.h"

#include "app/core/crypto/base64.h"

namespace {

const Json& required(const Json& j, const char* key, bool (Json::*is)() const noexcept, const char* expected)
{
    static const Json kNull;
    const auto it = j.find(key);
    const Json& v = it == j.end() ? kNull : *it;
    if (!(v.*is)()) throw json::JsonTypeError(key, expected, v.type_name());
    return v;
}

QByteArray requiredBytes(const Json& j, const char* key)
{
    return b64::decode(required(j, key, &Json::is_string, "string").get<std::string>());
}

int64_t requiredInt(const Json& j, const char* key)
{
    return required(j, key, &Json::is_number_integer, "integer").get<int64_t>();
}

} // namespace

Json X3DHBootstrap::toJson() const
{
    Json j;
    j["sender_identity_key"] = b64::encodeStd(senderIdentityKey);
    j["sender_ephemeral_key"] = b64::encodeStd(senderEphemeralKey);
    j["used_spk_id"] = usedSpkId;
    if (usedOpkId) j["used_opk_id"] = *usedOpkId;
    return j;
}

X3DHBootstrap X3DHBootstrap::fromJson(const Json& j)
{
    if (!j.is_object()) throw json::JsonTypeError("x3dh", "object", j.type_name());
    X3DHBootstrap b;
    b.senderIdentityKey = requiredBytes(j, "sender_identity_key");
    b.senderEphemeralKey = requiredBytes(j, "sender_ephemeral_key");
    b.usedSpkId = int(requiredInt(j, "used_spk_id"));
    if (auto opk = json::readOpt<int64_t>(j, "used_opk_id")) b.usedOpkId = int(*opk);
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
    return {requiredBytes(j, "dh"), requiredInt(j, "pn"), requiredInt(j, "n")};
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
    f.deviceId = QString::fromStdString(required(j, "device_id", &Json::is_string, "string").get<std::string>());
    f.type = QString::fromStdString(required(j, "type", &Json::is_string, "string").get<std::string>());
    const auto x3dh = j.find("x3dh");
    if (x3dh != j.end() && !x3dh->is_null()) f.x3dh = X3DHBootstrap::fromJson(*x3dh);
    f.header = RatchetHeader::fromJson(required(j, "ratchet", &Json::is_object, "object"));
    f.ciphertext = requiredBytes(j, "ciphertext");
    return f;
}
