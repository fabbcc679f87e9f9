// The model-service store over a real file: layout, read rules, keys in the secure store,
// reloads after another writer, usage per local day, and files that cannot be read.

#include "app/core/services/local_agent/api_service_config.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::TempDir;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so the exact
// comparisons below fail on a missing file too.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here ends
// this helper but not the calling test. The QFile closes at the end of the scope, so the bytes are
// on disk before the store reads them.
void putFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class ApiServiceStoreTest : public ::testing::Test {
protected:
    // 2023-11-14 22:13:20 UTC, and a local day derived from it.
    VirtualClock clock{1'700'000'000'000};
    // Members are built in this order and destroyed in reverse, so the clock exists before it is
    // installed and outlives its installation.
    ScopedClock useClock{clock};
    TempDir dir;
    // The test and the store hold the same object, which lets a test look at the stored keys or
    // make them fail behind the store's back.
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    ApiServiceStore store{dir.path(), secure};

    // Leaves knownEfforts empty and supportsTools at its default; the layout test expects the
    // first to be absent from the file and the second to be written as true.
    static ApiServiceConfig sample()
    {
        ApiServiceConfig c;
        c.baseUrl = "http://127.0.0.1:9/v1";
        c.displayName = "Work";
        c.apiKey = "sk-123456789";
        c.defaultModel = "m1";
        c.dailyTokenCap = 1000;
        c.knownModels = {"m1", "m2"};
        c.visionByModel.put("m1", true);
        return c;
    }
};

TEST_F(ApiServiceStoreTest, WritesTheLayoutInOrderAndKeepsTheKeyInTheSecureStore)
{
    runTask(store.write("deepseek", sample()));
    // Compares raw bytes, so key order, missing whitespace and omitted fields all count: the empty
    // effort list leaves no key, and the API key does not appear in the file.
    EXPECT_EQ(fileBytes(store.filePath()),
              R"({"version":1,"services":{"deepseek":{"base_url":"http://127.0.0.1:9/v1","display_name":"Work",)"
              R"("default_model":"m1","daily_token_cap":1000,"known_models":["m1","m2"],"vision_by_model":{"m1":true},)"
              R"("supports_tools":true}},"usage":{}})");
    EXPECT_EQ(secure->entries().value("api_service_key:deepseek"), "sk-123456789");

    ApiServiceConfig efforts = sample();
    efforts.knownEfforts = {"low"};
    runTask(store.write("deepseek", efforts));
    EXPECT_TRUE(fileBytes(store.filePath()).contains(R"("known_models":["m1","m2"],"known_efforts":["low"],"vision_by_model")"));
    // The full round trip includes the API key, which has to come back from the secure store
    // because the file lacks it.
    EXPECT_EQ(runTask(store.read("deepseek")), efforts);

    runTask(store.remove("deepseek"));
    EXPECT_EQ(runTask(store.read("deepseek")), std::nullopt);
    EXPECT_FALSE(secure->entries().contains("api_service_key:deepseek"));
}

TEST_F(ApiServiceStoreTest, ReadRulesOfAStoredConfiguration)
{
    putFile(store.filePath(), R"({"version":1,"services":{
        "a":{"base_url":"  http://x/v1 ","default_model":" m ","daily_token_cap":"750","supports_tools":"yes",
             "vision_by_model":{"m":"true","n":true},"known_models":[1,"b"]},
        "b":{"daily_token_cap":0,"supports_tools":false},
        "c":{"daily_token_cap":-5},
        "d":{"daily_token_cap":"lots"},
        "e":{"base_url":5},
        "f":"not an object"},
      "usage":{"a":{"date":"2023-11-14","turns":"x"},"b":{"turns":2}}})");
    const auto all = runTask(store.readAll());
    QStringList ids;
    for (const auto& [id, c] : all.entries()) ids << id;
    // A bad entry is dropped without costing the others: "e" goes because its address is a number,
    // "f" because it is no object. An unreadable cap, as in "d", is not reason enough.
    EXPECT_EQ(ids, (QStringList{"a", "b", "c", "d"}));
    const ApiServiceConfig a = *all.find("a");
    EXPECT_EQ(a.baseUrl, "http://x/v1");
    EXPECT_EQ(a.defaultModel, "m");
    EXPECT_EQ(a.dailyTokenCap, 750);
    // The text "yes" is no boolean, so the default of true stands; a real false, as in "b", turns
    // tools off.
    EXPECT_TRUE(a.supportsTools);
    // Here the text "true" does not count as a boolean and reads as false, whereas the cap above
    // accepts the text "750" as a number.
    EXPECT_FALSE(a.visionFor("m"));
    EXPECT_TRUE(a.visionFor("n"));
    EXPECT_FALSE(a.visionFor("unknown"));
    EXPECT_EQ(a.knownModels, (QStringList{"1", "b"}));
    EXPECT_TRUE(a.isConfigured());
    EXPECT_FALSE(all.find("b")->supportsTools);
    // Zero, a negative number and text that is no number each give the default cap of 500,000
    // instead of a cap that blocks all use.
    for (const char* id : {"b", "c", "d"}) EXPECT_EQ(all.find(id)->dailyTokenCap, 500'000) << id;
    EXPECT_FALSE(all.find("b")->isConfigured());
}

TEST(ApiServiceConfig, KeyTail)
{
    // The key is trimmed first, so " 12345 " gives "2345". With four characters or fewer the tail
    // would be the whole key, so bullets are shown instead; a blank key gives an empty tail.
    const std::pair<const char*, const char*> cases[] = {
        {"sk-abcdefg", "defg"}, {"abcd", "••••"}, {"a", "••••"}, {"   ", ""}, {"", ""}, {" 12345 ", "2345"}};
    for (const auto& [key, tail] : cases) {
        ApiServiceConfig c;
        c.apiKey = key;
        EXPECT_EQ(c.keyTail(), QString::fromUtf8(tail)) << key;
    }
}

TEST_F(ApiServiceStoreTest, ReloadsAfterAnotherWriter)
{
    runTask(store.write("s", sample()));
    // This read puts the first version in the store's memory, so the next one passes only if the
    // change on disk is noticed.
    ASSERT_EQ(runTask(store.read("s"))->displayName, "Work");
    putFile(store.filePath(), R"({"version":1,"services":{"s":{"display_name":"Edited by hand","base_url":"u"}},"usage":{}})");
    EXPECT_EQ(runTask(store.read("s"))->displayName, "Edited by hand");
    // A second store object shares the cache and sees the same.
    ApiServiceStore other(dir.path(), secure);
    EXPECT_EQ(runTask(other.read("s"))->apiKey, "sk-123456789");
}

TEST_F(ApiServiceStoreTest, UsageIsCountedPerLocalDayAndConcurrentRecordsBothCount)
{
    const QString today = ApiUsageDay::todayKey(clock.now());
    putFile(store.filePath(), R"({"version":1,"services":{},"usage":{"s":{"date":"1999-01-01","turns":9,"tokens":99}}})");
    // The entry from 1999 reads as zero for today, and the next record starts from there: 1 turn
    // and 40 tokens, not 10 and 139.
    EXPECT_EQ(runTask(store.usage("s")), (ApiUsageDay{today, 0, 0}));
    EXPECT_EQ(runTask(store.recordUsage("s", 40)), (ApiUsageDay{today, 1, 40}));

    // Both tasks exist before either is run to its end, so a lost update would show in the sum: 1
    // + 2 turns and 40 + 5 + 7 = 52 tokens.
    auto first = store.recordUsage("s", 5);
    auto second = store.recordUsage("s", 7);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(runTask(store.usage("s")), (ApiUsageDay{today, 3, 52}));

    clock.advance(24 * 3600 * 1000);
    EXPECT_EQ(runTask(store.usage("s")), (ApiUsageDay{ApiUsageDay::todayKey(clock.now()), 0, 0}));
}

TEST_F(ApiServiceStoreTest, AnOlderFilesKeyMovesToTheSecureStoreAtOnce)
{
    putFile(store.filePath(),
            R"({"version":1,"services":{"s":{"base_url":"u","display_name":"Old","api_key":"sk-legacy","default_model":"m"}}})");
    EXPECT_EQ(runTask(store.read("s"))->apiKey, "sk-legacy");
    EXPECT_EQ(secure->entries().value("api_service_key:s"), "sk-legacy");
    // The read itself has rewritten the file without the key; the next check shows that the other
    // fields survived.
    EXPECT_FALSE(fileBytes(store.filePath()).contains("sk-legacy"));
    EXPECT_TRUE(fileBytes(store.filePath()).contains(R"("display_name":"Old")"));
}

TEST_F(ApiServiceStoreTest, AFileThatCannotBeParsedIsKeptAsideNotOverwritten)
{
    // The closing braces are missing, so the text is not valid JSON. Reading it gives no services
    // rather than an error, and a later write must still leave these exact bytes beside the new
    // file.
    const QByteArray broken = R"({"version":1,"services":{"s":{"base_url":"u")";
    putFile(store.filePath(), broken);
    EXPECT_TRUE(runTask(store.readAll()).isEmpty());
    runTask(store.write("new", sample()));
    EXPECT_EQ(fileBytes(store.filePath() + ".unreadable"), broken);
    EXPECT_EQ(runTask(store.read("new"))->displayName, "Work");
}

TEST_F(ApiServiceStoreTest, AFailingSecureStoreNeverDropsAStoredKey)
{
    runTask(store.write("s", sample()));
    // Only reads fail; writes and removals still work, so taking the failed read for "no key"
    // could really erase the entry.
    secure->setFailureHook([](SecureStoreOp op, const QString&) -> std::optional<QString> {
        if (op == SecureStoreOp::read) return QString("locked");
        return std::nullopt;
    });
    // The added space keeps the JSON valid but changes the file, so the key must be fetched again
    // and the locked store is met.
    putFile(store.filePath(), fileBytes(store.filePath()) + " "); // another writer: reload
    EXPECT_EQ(runTask(store.read("s"))->apiKey, "");
    // This saves the file while the loaded key is empty, and that empty value must not reach the
    // secure store.
    runTask(store.recordUsage("s", 1));
    EXPECT_EQ(secure->entries().value("api_service_key:s"), "sk-123456789");
}

TEST(ApiServiceStoreKeyring, TheKeyLivesInTheRealSecretService)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    TempDir dir;
    // The random name keeps this run's entry apart from other entries in the user's keyring and
    // from parallel runs.
    const QString service = "halvorn-api-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keyring = std::make_shared<KeychainSecureStore>(service);
    ApiServiceStore store(dir.path(), keyring);
    ApiServiceConfig c;
    c.baseUrl = "http://127.0.0.1:9/v1";
    c.defaultModel = "m";
    c.apiKey = "sk-keyring-value";
    runTask(store.write("ollama#2", c));
    EXPECT_EQ(runTask(keyring->read("api_service_key:ollama#2")), QString("sk-keyring-value"));
    EXPECT_FALSE(fileBytes(store.filePath()).contains("sk-keyring-value"));
    // The checks above are EXPECTs, so this removal is reached even when one fails and the real
    // keyring is not left with the test key.
    runTask(store.remove("ollama#2"));
    EXPECT_EQ(runTask(keyring->read("api_service_key:ollama#2")), std::nullopt);
}

} // namespace
