#pragma once
// A real per-user database file holding the session tables, and a device with its own key
// store and database that can publish a bundle and run a session manager.

#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/crypto/registry/prekey_bundle.h"
#include "app/core/crypto/session/session_manager.h"
#include "platform/sqlite/database.h"
#include "tests/app/core/crypto/fake_secure_store_fixture.h"
#include "tests/support/temp_dir.h"

#include <memory>

// The per-user database ("messages.sqlite") in `directory`, created when missing.
std::unique_ptr<Database> openSessionDatabase(const QString& directory);

// The session tables' rows, for checks.
int64_t countRows(Database& db, const QString& table);

struct TestDevice {
    TestDevice(QString userId, QString deviceId, const QString& dbDirectory);
    ~TestDevice();

    // Closes and reopens the database and the manager, as after a restart of the app.
    void restart();
    // The device's published keys: identity, signed prekey with its signature and signing
    // key, and one fresh one-time prekey unless `withOneTimePrekey` is false.
    PrekeyBundle publish(bool withOneTimePrekey = true);

    QString userId;
    QString deviceId;
    QString dbPath;
    FakeSecureStore secureStore;
    SecureStoreE2EESecureStorage storage{secureStore};
    std::unique_ptr<Database> db;
    std::unique_ptr<SessionManager> manager;
};
