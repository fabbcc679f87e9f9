// The encryption providers appear only once user, open database, device id and REST client
// are there, and share the one key storage of the app.

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "app/core/db/app_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Feeds the encryption providers through overrides, one for each input they depend on, and checks
// which of them then yield an object and which yield null. The key storage is put over an
// in-memory store that the tests can read directly, while the database is a real one in a
// temporary directory. It opens asynchronously, so a test with a user waits until its provider has
// finished loading before it reads the session manager.
struct ProvidersTest : ::testing::Test {
    testsupport::TempDir dir;
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    PreferenceStore prefs{dir.file("prefs.ini")};
    // Built from the key store and the preferences, so it must stay declared below both.
    std::shared_ptr<ApiClient> api =
        std::make_shared<ApiClient>(*keychain, prefs, [](QString) -> Task<void> { co_return; }, [] {},
                                    ApiClientConfig{.apiBaseUrl = "http://127.0.0.1:9/v1"});
    QString dbDir = dir.file("db");
    std::shared_ptr<AppDatabase> db = AppDatabase::inDirectory([d = dbDir]() -> Task<QString> { co_return QString(d); });

    // An empty user also means a null database, as nobody is signed in to own one. An empty device
    // id and a null client stand for inputs that are not there yet.
    std::vector<ProviderOverride> overrides(const QString& user, const QString& device, bool withApi)
    {
        return {appDatabaseUserIdProvider.overrideWithValue(user),
                appDatabaseProvider.overrideWithValue(user.isEmpty() ? nullptr : db),
                e2eeSecureStorageOver([this](Ref&) -> std::shared_ptr<SecureStore> { return keychain; }),
                resolvedDeviceIdProvider.overrideWithValue(device),
                e2eeApiClientProvider.overrideWithValue(withApi ? api : nullptr)};
    }
    // The body runs before the members are destroyed, so the database is closed while its
    // temporary directory still exists.
    ~ProvidersTest() override { runTask(db->close()); }
};

} // namespace

TEST_F(ProvidersTest, NothingUntilEveryInputIsThere)
{
    struct Case {
        const char* name;
        QString user, device;
        bool api;
        bool sessions, builder;
    };
    // The session manager needs only a user with an open database, so it is already there in the
    // second and third rows. The envelope builder also needs the device id and the client, and
    // appears in the last row alone.
    const std::vector<Case> cases = {
        {"signed out", "", "d1", true, false, false},
        {"no device id", "u1", "", true, true, false},
        {"no REST client", "u1", "d1", false, true, false},
        {"ready", "u1", "d1", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new container for each row keeps values that a provider computed for the previous row
        // out of this one.
        ProviderContainer scope(overrides(c.user, c.device, c.api));
        if (!c.user.isEmpty()) {
            ASSERT_TRUE(spinUntil([&] { return !scope.read(appDatabaseProvider).isLoading(); }));
        }
        EXPECT_EQ(scope.read(sessionManagerProvider) != nullptr, c.sessions);
        const auto builder = scope.read(encryptedEnvelopeBuilderAsyncProvider);
        EXPECT_EQ(builder != nullptr, c.builder);
        if (builder) {
            EXPECT_EQ(builder->ownUserId(), c.user);
            EXPECT_EQ(builder->ownDeviceId(), c.device);
        }
    }
}

TEST_F(ProvidersTest, TheSessionManagerKeepsItsKeysInTheSharedStorage)
{
    ProviderContainer scope(overrides("u1", "d1", true));
    ASSERT_TRUE(spinUntil([&] { return !scope.read(appDatabaseProvider).isLoading(); }));
    std::shared_ptr<SessionManager> sessions = scope.read(sessionManagerProvider);
    ASSERT_TRUE(sessions);
    // Reading again gives the same object, so users of the provider within a container share one
    // session manager.
    EXPECT_EQ(scope.read(sessionManagerProvider), sessions);
    const X25519KeyPair ik = runTask(sessions->identityKey().getOrGenerate());
    EXPECT_TRUE(runTask(keychain->read("halv.e2ee.ik.pub")).has_value());
    // Compares addresses: the identity key must use the very storage object the provider hands
    // out, not a second one over the same store.
    EXPECT_EQ(&sessions->identityKey().storage(), scope.read(e2eeSecureStorageProvider).get());
    EXPECT_EQ(ik.publicKey.size(), 32);
}
