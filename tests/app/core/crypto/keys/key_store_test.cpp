// Device keys in the secure store: entry names and forms, regeneration rules, the one-time
// prekey pool with its older per-key form, and serialised jobs.

#include "app/core/crypto/base64.h"
#include "app/core/crypto/keys/identity_key.h"
#include "app/core/crypto/keys/one_time_prekey.h"
#include "app/core/crypto/keys/secure_store_e2ee_secure_storage.h"
#include "app/core/crypto/keys/signed_prekey.h"
#include "app/core/crypto/primitives/ed25519.h"
#include "tests/app/core/crypto/fake_secure_store_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// All key classes work on one store through the same storage, so a test can damage an entry by
// hand and see how they react. The helpers go around storage and add the "halv.e2ee." prefix
// themselves; putJson therefore leaves no trace in the write log.
class KeyStore : public ::testing::Test {
protected:
    FakeSecureStore store;
    SecureStoreE2EESecureStorage storage{store};
    IdentityKey identity{storage};
    SignedPrekey signedPrekey{storage, identity};
    OneTimePrekey pool{storage};

    QByteArray stored(const QString& key) { return b64::decode(store.entries.value("halv.e2ee." + key)); }
    Json storedJson(const QString& key) { return Json::parse(store.entries.value("halv.e2ee." + key).toStdString()); }
    void putJson(const QString& key, const Json& j) { store.entries["halv.e2ee." + key] = QString::fromStdString(j.dump()); }
};

TEST_F(KeyStore, StorageWritesPrefixedBase64AndJsonObjects)
{
    // The length is given because a plain C string would end at the zero byte. The bytes 00 ff
    // encode to "AP8=".
    runTask(storage.putBytes("k", QByteArray("\x00\xff", 2)));
    EXPECT_EQ(store.entries.value("halv.e2ee.k"), "AP8=");
    EXPECT_EQ(runTask(storage.getBytes("k")), QByteArray("\x00\xff", 2));
    EXPECT_EQ(runTask(storage.getBytes("missing")), std::nullopt);

    // An entry that exists but can't be read throws; only a missing one gives nullopt.
    store.entries["halv.e2ee.bad"] = "not*base64";
    EXPECT_THROW(runTask(storage.getBytes("bad")), b64::Base64Error);
    // This is valid JSON, but entries must hold an object at the top level.
    store.entries["halv.e2ee.list"] = "[1,2]";
    EXPECT_THROW(runTask(storage.getJson("list")), json::JsonTypeError);

    runTask(storage.putJson("j", Json{{"a", 1}}));
    EXPECT_EQ(store.entries.value("halv.e2ee.j"), R"({"a":1})");
    runTask(storage.remove("j"));
    runTask(storage.remove("j")); // a missing entry is no error
    EXPECT_FALSE(store.entries.contains("halv.e2ee.j"));
}

TEST_F(KeyStore, IdentityKeyIsStableAndAHalfPairIsReplacedWhole)
{
    const X25519KeyPair first = runTask(identity.getOrGenerate());
    EXPECT_EQ(x25519::publicKeyOf(first.privateKey), first.publicKey);
    EXPECT_EQ(stored("ik.priv"), first.privateKey);
    EXPECT_EQ(stored("ik.pub"), first.publicKey);
    EXPECT_EQ(runTask(identity.getOrGenerate()).publicKey, first.publicKey);

    store.entries.remove("halv.e2ee.ik.pub");
    // The public half could be derived from the private one, as checked above, but getOrGenerate
    // makes a whole new pair, so the private key changes too.
    const X25519KeyPair second = runTask(identity.getOrGenerate());
    EXPECT_NE(second.privateKey, first.privateKey);
    EXPECT_EQ(stored("ik.priv"), second.privateKey);
    EXPECT_EQ(stored("ik.pub"), second.publicKey);
}

TEST_F(KeyStore, SignedPrekeyIsSignedByTheStoredSignerAndLoadsBack)
{
    EXPECT_EQ(runTask(signedPrekey.load()), std::nullopt);
    const SignedPrekeyRecord record = runTask(signedPrekey.generate());
    EXPECT_EQ(record.keyId, 1);
    EXPECT_TRUE(store.entries.contains("halv.e2ee.ik.priv")); // identity ensured first
    // The signature is checked with the separate Ed25519 signer pair, not with the X25519 identity
    // key.
    EXPECT_TRUE(ed25519::verify(record.publicKey, record.signature, stored("ik.ed.pub")));
    EXPECT_EQ(ed25519::publicKeyOf(stored("ik.ed.priv")), stored("ik.ed.pub"));
    EXPECT_TRUE(storedJson("spk.1.created_at")["created_at"].is_number_integer());
    // Identity and signer writes come earlier and are cut off by mid(). The rest must be exactly
    // these four, private key first and creation time last.
    EXPECT_EQ(store.writes.mid(store.writes.indexOf("halv.e2ee.spk.1.priv")),
              (QStringList{"halv.e2ee.spk.1.priv", "halv.e2ee.spk.1.pub", "halv.e2ee.spk.1.sig",
                           "halv.e2ee.spk.1.created_at"}));

    const auto loaded = runTask(signedPrekey.load());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->privateKey, record.privateKey);
    EXPECT_EQ(loaded->signature, record.signature);
    EXPECT_EQ(runTask(signedPrekey.signingPublicKey()), stored("ik.ed.pub"));

    putJson("spk.1.created_at", Json{{"created_at", "yesterday"}});
    EXPECT_THROW(runTask(signedPrekey.load()), json::JsonTypeError);
    // A valid time is put back so that the nullopt below can come only from the missing signer
    // key. The prekey's own entries are all still there.
    putJson("spk.1.created_at", Json{{"created_at", 5}});
    store.entries.remove("halv.e2ee.ik.ed.pub");
    EXPECT_EQ(runTask(signedPrekey.load()), std::nullopt);
}

TEST_F(KeyStore, BatchIdsContinueAfterTheHighestLiveId)
{
    const auto fresh = runTask(pool.generateBatch(3));
    ASSERT_EQ(fresh.size(), 3);
    EXPECT_EQ(fresh[0].keyId, 1);
    EXPECT_EQ(fresh[2].keyId, 3);
    // Pool entries are keyed by the id as a string, so fresh[1] with id 2 is found under "2".
    EXPECT_EQ(storedJson("opk.kps")["2"]["pub"], b64::encodeStd(fresh[1].publicKey));

    // The highest id counts, not the last one listed: with 3, 9, 4 the next batch starts at 10.
    // New ids are appended and the existing order is kept.
    putJson("opk.ids", Json{{"ids", {3, 9, 4}}});
    store.writes.clear();
    const auto more = runTask(pool.generateBatch(2));
    EXPECT_EQ(more[0].keyId, 10);
    EXPECT_EQ(more[1].keyId, 11);
    EXPECT_EQ(runTask(pool.liveIds()), (QList<int>{3, 9, 4, 10, 11}));
    EXPECT_EQ(store.writes, (QStringList{"halv.e2ee.opk.kps", "halv.e2ee.opk.ids"})); // once per batch

    // An explicit start id overrides the counting; 12 would have been next.
    EXPECT_EQ(runTask(pool.generateBatch(1, 50)).front().keyId, 50);
    putJson("opk.ids", Json{{"ids", {1, "two"}}});
    EXPECT_THROW(runTask(pool.liveIds()), json::JsonTypeError);
}

TEST_F(KeyStore, ConsumeRemovesOnceAndReadsTheOlderPerKeyForm)
{
    const auto keys = runTask(pool.generateBatch(2));
    // Consuming hands out the pair and removes it from both the id list and the pool object, so a
    // second request for the same id finds nothing.
    const auto taken = runTask(pool.consume(1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->privateKey, keys[0].privateKey);
    EXPECT_EQ(runTask(pool.liveIds()), QList<int>{2});
    EXPECT_FALSE(storedJson("opk.kps").contains("1"));
    EXPECT_EQ(runTask(pool.consume(1)), std::nullopt);

    // Older form: only per-key entries; the pool object stays untouched.
    const X25519KeyPair old = x25519::generateKeyPair();
    // Id 7 was never in the pool, so consume has to fall back to the per-key entries. It removes
    // both halves, which makes this form single-use as well.
    runTask(storage.putBytes("opk.7.priv", old.privateKey));
    runTask(storage.putBytes("opk.7.pub", old.publicKey));
    const std::string poolBefore = storedJson("opk.kps").dump();
    const auto legacy = runTask(pool.consume(7));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->publicKey, old.publicKey);
    EXPECT_FALSE(store.entries.contains("halv.e2ee.opk.7.priv"));
    EXPECT_FALSE(store.entries.contains("halv.e2ee.opk.7.pub"));
    EXPECT_EQ(storedJson("opk.kps").dump(), poolBefore);

    // The logs are cleared to show that an unknown id neither writes nor removes anything.
    store.writes.clear();
    store.removes.clear();
    EXPECT_EQ(runTask(pool.consume(99)), std::nullopt);
    EXPECT_TRUE(store.writes.isEmpty());
    EXPECT_TRUE(store.removes.isEmpty());
}

// Jobs started together do not lose each other's writes to the shared pool entries.
TEST_F(KeyStore, ConcurrentJobsRunOneAtATime)
{
    // From ids 1 to 4, the jobs take out 1 and 3 and add 5 and 6, leaving 2, 4, 5, 6. Each job
    // reads the shared entries and writes them back whole, so if they overlapped, a batch that had
    // read the pool early could bring a consumed key back.
    runTask(pool.generateBatch(4));
    bool done = false;
    auto all = [&]() -> Task<void> {
        auto a = pool.consume(1);
        auto b = pool.generateBatch(2);
        auto c = pool.consume(3);
        co_await a;
        co_await b;
        co_await c;
        done = true;
    };
    runTask(all());
    ASSERT_TRUE(done);
    EXPECT_EQ(runTask(pool.liveIds()), (QList<int>{2, 4, 5, 6}));
    const Json kps = storedJson("opk.kps");
    EXPECT_EQ(kps.size(), 4u);
    EXPECT_FALSE(kps.contains("1"));
    EXPECT_FALSE(kps.contains("3"));
}

TEST_F(KeyStore, CustomGeneratorIsUsedForBatches)
{
    int asked = 0;
    OneTimePrekey custom(storage, [&](int count) -> Task<QList<X25519KeyPair>> {
        // Holds the count of the latest call, so 5 shows that the batch was requested in one go;
        // asking key by key would leave 1.
        asked = count;
        co_return x25519::generateKeyPairs(count);
    });
    EXPECT_EQ(runTask(custom.generateBatch(5)).size(), 5);
    EXPECT_EQ(asked, 5);
}

} // namespace
