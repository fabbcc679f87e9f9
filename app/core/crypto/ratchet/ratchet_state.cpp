#include "app/core/crypto/ratchet/ratchet_state.h"

#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/json_fields.h"
#include "platform/json/json.h"

QByteArray RatchetState::serialize() const
{
    Json j;
    j["state_version"] = 1;
    j["dh_send_priv"] = b64::encodeStd(ownRatchetPrivateKey);
    j["dh_send_pub"] = b64::encodeStd(ownRatchetPublicKey);
    j["peer_dh"] = b64::encodeStd(peerRatchetPublicKey);
    j["root_key"] = b64::encodeStd(rootKey);
    j["sending_chain"] = b64::encodeStd(sendingChainKey);
    j["sending_n"] = sendingCount;
    j["receiving_chain"] = b64::encodeStd(receivingChainKey);
    j["receiving_n"] = receivingCount;
    j["previous_sending_n"] = previousSendingCount;
    j["ad"] = b64::encodeStd(associatedData);
    j["num_sent_since_prekey"] = sentSincePrekey;
    if (cachedX3dh) j["cached_x3dh"] = cachedX3dh->toStdString();
    if (bootstrapEphemeralKey) j["bootstrap_ephemeral"] = b64::encodeStd(*bootstrapEphemeralKey);
    return QByteArray::fromStdString(j.dump());
}

RatchetState RatchetState::deserialize(const QByteArray& bytes)
{
    const Json j = json::parse(bytes.toStdString());
    if (!j.is_object()) throw json::JsonTypeError("state", "object", j.type_name());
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
