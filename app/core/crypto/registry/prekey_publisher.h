#pragma once
// Uploads this device's public keys so other devices can open sessions with it: the identity
// key with the Ed25519 key that signs the signed prekey, the signed prekey with its signature,
// and a fresh batch of 25 one-time prekeys.
//
//   PrekeyPublisher publisher(api.httpClient(), storage, [&] { return registration.ensureRegistered(); });
//   int64_t count = co_await publisher.publish();

#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <functional>

class HttpClient;

// One one-time prekey as the key routes list it.
Json oneTimePrekeyJson(const OneTimePrekeyRecord& record);

class PrekeyPublisher {
public:
    static constexpr int kBatchSize = 25;
    // Completes once this device is registered with the service; fails after its own time-out.
    using RegistrationWait = std::function<Task<void>()>;

    PrekeyPublisher(HttpClient& http, E2EESecureStorage& storage, RegistrationWait ensureRegistered,
                    KeyPairBatchGenerator generator = isolateKeyGen);

    // The service's one-time prekey count after the upload. KeyServiceError ("prekey publish
    // failed: code=... msg=...") when the envelope's code is not 0; new keys stay in the local
    // pool whatever happens to the request.
    Task<int64_t> publish();

private:
    HttpClient& http_;
    RegistrationWait ensureRegistered_;
    IdentityKey identity_;
    SignedPrekey signedPrekey_;
    OneTimePrekey oneTimePrekeys_;
};
