#pragma once
// Keeps at least 100 one-time prekeys on the service: asks for the count and uploads the
// difference.

#include "app/core/crypto/keys/one_time_prekey.h"
#include "platform/async/task.h"

class HttpClient;

struct OpkRefillResult {};

class OpkRefiller {
public:
    static constexpr int64_t kTarget = 100;

    OpkRefiller(HttpClient& http, E2EESecureStorage& storage, KeyPairBatchGenerator generator = isolateKeyGen)
        : http_(http), oneTimePrekeys_(storage, std::move(generator))
    {
    }

    // Responses are not checked for "code": a failure envelope without an object in "data"
    // fails with json::JsonTypeError.
    Task<OpkRefillResult> checkAndRefill();

private:
    HttpClient& http_;
    OneTimePrekey oneTimePrekeys_;
};
