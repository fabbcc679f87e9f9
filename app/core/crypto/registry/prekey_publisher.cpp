/*
 * Collects the device's public key material and uploads it in one PUT. publish waits for
 * registration, loads or creates the identity key and the signed prekey, makes a batch of one-time
 * prekeys, and returns the count the service reports. Private keys never enter the body: it
 * carries public keys, ids, algorithm names and the signature.
 */
#include "app/core/crypto/registry/prekey_publisher.h"

#include "app/core/crypto/base64.h"
#include "app/core/crypto/registry/key_requests.h"

Json oneTimePrekeyJson(const OneTimePrekeyRecord& record)
{
    return Json{{"key_id", record.keyId}, {"algorithm", "x25519"}, {"public_key", b64::encodeStd(record.publicKey)}};
}

// signedPrekey_ is built with identity_, so identity_ has to stay declared before it: members are
// initialised in declaration order.
PrekeyPublisher::PrekeyPublisher(HttpClient& http, E2EESecureStorage& storage, RegistrationWait ensureRegistered,
                                 KeyPairBatchGenerator generator)
    : http_(http), ensureRegistered_(std::move(ensureRegistered)), identity_(storage), signedPrekey_(storage, identity_),
      oneTimePrekeys_(storage, std::move(generator))
{
}

Task<int64_t> PrekeyPublisher::publish()
{
    // An empty RegistrationWait skips the wait.
    if (ensureRegistered_) co_await ensureRegistered_();
    const X25519KeyPair identity = co_await identity_.getOrGenerate();
    std::optional<SignedPrekeyRecord> spk = co_await signedPrekey_.load();
    // A stored signed prekey is published again; a new one is made only when there is none.
    if (!spk) spk = co_await signedPrekey_.generate();
    // Peers check the signed prekey against this key before they start a session with it.
    const QByteArray signingKey = co_await signedPrekey_.signingPublicKey();

    const QList<int> live = co_await oneTimePrekeys_.liveIds();
    // An empty pool starts its ids at 1; otherwise generateBatch gets no start id.
    const std::optional<int> start = live.isEmpty() ? std::optional<int>(1) : std::nullopt;
    const QList<OneTimePrekeyRecord> fresh = co_await oneTimePrekeys_.generateBatch(kBatchSize, start);

    Json opks = Json::array();
    for (const OneTimePrekeyRecord& r : fresh) opks.push_back(oneTimePrekeyJson(r));
    const Json body{
        {"identity_key",
         {{"algorithm", "ed25519+x25519"},
          {"public_key", b64::encodeStd(identity.publicKey)},
          {"signing_public_key", b64::encodeStd(signingKey)}}},
        {"signed_prekey",
         {{"key_id", spk->keyId},
          {"algorithm", "x25519"},
          {"public_key", b64::encodeStd(spk->publicKey)},
          {"signature", b64::encodeStd(spk->signature)}}},
        {"onetime_prekeys", opks},
    };
    HttpRequestOptions request = HttpRequestOptions::withJson("PUT", "/devices/me/keys", body);
    const HttpClientResponse response = co_await http_.send(std::move(request));
    const Json envelope = keyreq::envelopeOf(response);
    // The code is tested before data is read, so a refusal surfaces as KeyServiceError and not as
    // a missing count.
    if (!keyreq::succeeded(envelope)) throw KeyServiceError(keyreq::failureText("prekey publish failed: ", envelope));
    co_return keyreq::requireInt(keyreq::dataOf(envelope), "onetime_prekey_count");
}
