// The device keys in the real Secret Service (gnome-keyring). Run under
// scripts/with-keyring.sh; skipped without a D-Bus session.

#include "app/core/crypto/base64.h"
#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QUuid>

using testsupport::runTask;

namespace {

// Writes the device's keys through one stack of store objects and reads them back through a second
// stack built over the same keyring service, so a value that lived only in the first objects'
// memory would be missed. The identity key is made first because the signed prekey is built on it,
// and the pool loses one key before reopening. At the end the entries are removed from the
// keyring.
TEST(KeyringKeyStore, KeysSurviveANewStoreOverTheSameKeyring)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    // A fresh UUID gives each run its own service name, so entries of another run are not picked
    // up.
    const QString service = "halvorn-crypto-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

    KeychainSecureStore first(service);
    SecureStoreE2EESecureStorage storage(first);
    IdentityKey identity(storage);
    SignedPrekey signedPrekey(storage, identity);
    OneTimePrekey pool(storage);
    const X25519KeyPair ik = runTask(identity.getOrGenerate());
    const SignedPrekeyRecord spk = runTask(signedPrekey.generate());
    runTask(pool.generateBatch(3));
    // Taking the middle key shows that removals are persisted too: 1, 2, 3 becomes 1, 3 for the
    // second store.
    ASSERT_TRUE(runTask(pool.consume(2)));

    KeychainSecureStore second(service);
    // Reading past the storage layer pins the stored form: the prefix "halv.e2ee." before the key
    // name, and base64 text as the value.
    EXPECT_EQ(runTask(second.read("halv.e2ee.ik.pub")), b64::encode(ik.publicKey));
    SecureStoreE2EESecureStorage reopened(second);
    IdentityKey identityAgain(reopened);
    SignedPrekey signedPrekeyAgain(reopened, identityAgain);
    OneTimePrekey poolAgain(reopened);
    EXPECT_EQ(runTask(identityAgain.getOrGenerate()).privateKey, ik.privateKey);
    const auto loaded = runTask(signedPrekeyAgain.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->signature, spk.signature);
    EXPECT_EQ(runTask(poolAgain.liveIds()), (QList<int>{1, 3}));
    EXPECT_EQ(runTask(poolAgain.consume(2)), std::nullopt);

    // The keyring outlives the process, so the entries have to be removed here. Names go without
    // the prefix, which the storage adds.
    for (const char* key : {"ik.priv", "ik.pub", "ik.ed.priv", "ik.ed.pub", "spk.1.priv", "spk.1.pub", "spk.1.sig",
                            "spk.1.created_at", "opk.kps", "opk.ids"})
        runTask(reopened.remove(key));
    EXPECT_EQ(runTask(second.read("halv.e2ee.ik.priv")), std::nullopt);
}

} // namespace
