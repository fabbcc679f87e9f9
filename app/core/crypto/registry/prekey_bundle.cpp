/*
 * Builds a PrekeyBundle from one JSON element of a peer's key list. parse checks first that the
 * required members are there and converts them afterwards, so a gap ends in BundleSchemaInvalid
 * and a bad value in the converter's own error. No signature is checked here; the session code
 * does that before it starts a session.
 */
#include "app/core/crypto/registry/prekey_bundle.h"

#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"

namespace {

bool isObject(const Json* v) { return v && v->is_object(); }

// Reads obj[key] without looking whether it exists, so callers make sure of the member with
// json::find first.
QByteArray decodeKey(const Json& obj, std::string_view key) { return b64::decode(json::as<std::string>(obj[key], key)); }

} // namespace

PrekeyBundle PrekeyBundle::parse(const Json& j)
{
    const std::optional<QString> deviceId = json::readOpt<QString>(j, "device_id");
    const Json* identity = json::find(j, "identity_key");
    const Json* spk = json::find(j, "signed_prekey");
    if (!deviceId || !isObject(identity) || !isObject(spk)) throw BundleSchemaInvalid("missing required field");
    if (!json::find(*identity, "public_key")) throw BundleSchemaInvalid("identity_key.public_key missing");
    if (!json::find(*spk, "key_id") || !json::find(*spk, "public_key"))
        throw BundleSchemaInvalid("signed_prekey: missing required field");

    PrekeyBundle b;
    b.deviceId = *deviceId;
    b.identityKey = decodeKey(*identity, "public_key");
    b.signedPrekeyId = json::as<int>((*spk)["key_id"], "key_id");
    b.signedPrekeyPublicKey = decodeKey(*spk, "public_key");
    if (json::find(*identity, "signing_public_key")) b.signingKey = decodeKey(*identity, "signing_public_key");
    if (json::find(*spk, "signature")) b.signedPrekeySignature = decodeKey(*spk, "signature");

    const Json* opk = json::find(j, "onetime_prekey");
    // An absent, null or other non-object value means no one-time prekey; an object without both
    // members, such as {"key_id": 7}, is refused.
    if (isObject(opk)) {
        if (!json::find(*opk, "key_id") || !json::find(*opk, "public_key"))
            throw BundleSchemaInvalid("onetime_prekey: missing required field");
        b.oneTimePrekey = OneTimePrekeyView{json::as<int>((*opk)["key_id"], "key_id"), decodeKey(*opk, "public_key")};
    }
    return b;
}
