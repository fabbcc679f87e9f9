/*
 * Converts encrypted message copies between structs and JSON, with toJson writing the same keys
 * that fromJson reads. A fragment delegates its ratchet header and optional X3DH block to their
 * own types. Key and ciphertext text passes through without being decoded here.
 */
#include "app/core/models/ciphertext_fragment_wire.h"

#include "app/core/models/wire_json.h"

RatchetHeaderWire RatchetHeaderWire::fromJson(const Json& j)
{
    json::asObject(j, "ratchet");
    // Filled by position: the values must follow the member order, and swapping pn and n would
    // still compile.
    return {wire::requireText(j, "dh"), wire::requireInt(j, "pn"), wire::requireInt(j, "n")};
}

Json RatchetHeaderWire::toJson() const
{
    Json out = Json::object();
    out["dh"] = json::toStd(dh);
    out["pn"] = pn;
    out["n"] = n;
    return out;
}

X3DHBlock X3DHBlock::fromJson(const Json& j)
{
    json::asObject(j, "x3dh");
    // The two sender keys are also matched by position and share a type.
    return {wire::requireText(j, "sender_identity_key"), wire::requireText(j, "sender_ephemeral_key"),
            wire::requireInt(j, "used_spk_id"), wire::optInt(j, "used_opk_id")};
}

Json X3DHBlock::toJson() const
{
    Json out = Json::object();
    out["sender_identity_key"] = json::toStd(senderIdentityKey);
    out["sender_ephemeral_key"] = json::toStd(senderEphemeralKey);
    out["used_spk_id"] = usedSpkId;
    wire::putOpt(out, "used_opk_id", usedOpkId);
    return out;
}

CiphertextFragmentWire CiphertextFragmentWire::fromJson(const Json& j)
{
    json::asObject(j, "ciphertext_fragments");
    CiphertextFragmentWire f;
    f.deviceId = wire::requireText(j, "device_id");
    f.type = wire::requireText(j, "type");
    // Read whenever present, whatever type says; the two are not checked against each other.
    if (const Json* x = json::find(j, "x3dh")) f.x3dh = X3DHBlock::fromJson(json::asObject(*x, "x3dh"));
    f.ratchet = RatchetHeaderWire::fromJson(wire::requireObject(j, "ratchet"));
    f.ciphertext = wire::requireText(j, "ciphertext");
    return f;
}

Json CiphertextFragmentWire::toJson() const
{
    Json out = Json::object();
    out["device_id"] = json::toStd(deviceId);
    out["type"] = json::toStd(type);
    if (x3dh) out["x3dh"] = x3dh->toJson();
    out["ratchet"] = ratchet.toJson();
    out["ciphertext"] = json::toStd(ciphertext);
    return out;
}
