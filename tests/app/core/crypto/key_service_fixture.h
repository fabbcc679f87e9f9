#pragma once
// Devices of accounts on the fake service: each has its REST client (its own bearer token and
// device id), its key store and database, and publishes through the key routes.

#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/fake_service/fake_key_routes.h"

#include <memory>

struct ServiceDevice {
    ServiceDevice(testsupport::FakeChatService& fake, testsupport::FakeKeyDirectory& keys, const QString& dir,
                  const QString& userId, const QString& deviceId);

    // Publishes this device's keys with a registration that is already done.
    int64_t publish();
    HttpClient& http() { return api->httpClient(); }
    const QString& userId() const { return device.userId; }
    const QString& deviceId() const { return device.deviceId; }

    TestDevice device;
    MemorySecureStore tokens;
    PreferenceStore prefs;
    std::unique_ptr<ApiClient> api;
};
