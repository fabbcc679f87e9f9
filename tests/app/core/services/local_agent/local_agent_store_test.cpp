/*
 * Checks what the stores for agent bindings and session chains leave on disk and read back.
 * Bindings go into a JSON file while their tokens go into the secure store, and load joins the two
 * again. The tests look at both sides directly, through the raw file bytes and the entries of the
 * in-memory store, and make single writes fail through its hook. A damaged bindings file is put
 * aside before a new one is written; the chain file is rewritten when a purge removes a chain.
 */
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/session_chain_store.h"

#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// A missing file and an empty one both give empty bytes, so tests that care about the difference
// ask QFile::exists.
QByteArray storeFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder must exist already, since QFile creates none. ASSERT in a helper returns from the
// helper alone, so the calling test goes on after a failure. Leaving the function closes the file,
// so the bytes are there for the next reader.
void writeStoreFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each token is its prefix plus the id, as in "at-agt_1". A test can thus tell whose token it
// reads, and search a file for "at-" to find any that leaked.
LocalAgentBinding storedAgent(const QString& id, const QString& access = "at-", const QString& refresh = "rt-")
{
    LocalAgentBinding b;
    b.agentId = id;
    b.userId = "u-" + id;
    b.ownerId = "u1";
    b.hostId = "claude-code";
    b.workdir = "/home/me/" + id;
    b.nickname = id;
    b.accessToken = access + id;
    b.refreshToken = refresh + id;
    b.createdAt = "2026-08-12T18:30:00";
    return b;
}

class LocalAgentStoreTest : public ::testing::Test {
protected:
    QString file() const { return dir.file("support/local_agents.json"); }
    // Matches by pattern because the part after "damaged-" is not fixed.
    QStringList asideFiles() const
    {
        return QDir(dir.file("support")).entryList({"local_agents.json.damaged-*"}, QDir::Files);
    }

    // dir and secure are declared before store, which uses both. The "support" folder does not
    // exist at first, so a first save has to create it.
    testsupport::TempDir dir;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    LocalAgentStore store{secure, [this] { return dir.file("support"); }};
};

} // namespace

TEST(LocalAgentBindingTest, ReadDefaultsAndTheWrittenOrder)
{
    // Blank text counts as unset, other text is trimmed (" high " becomes "high"), a number may
    // come as text ("600"), and a heartbeat of 0 means none.
    const Json entry = Json::parse(R"({"agent_id":"agt_1","user_id":"u9","host_id":"codex","model":"   ",
        "effort":" high ","host_profile":"","workspace_root":"","timeout_seconds":"600","heartbeat_minutes":0,
        "nickname":"Scout","created_at":"c","workdir":"/w"})");
    const LocalAgentBinding b = LocalAgentBinding::fromJson(entry).value();
    EXPECT_EQ(b.timeoutSeconds, 600);
    EXPECT_EQ(b.heartbeatMinutes, std::nullopt);
    EXPECT_EQ(b.model, std::nullopt);
    EXPECT_EQ(b.effort, QString("high"));
    EXPECT_EQ(b.hostProfile, std::nullopt);
    // The key order is fixed. The first nine keys are written even when empty, while optional ones
    // are left out when unset. The timeout goes out as a number although it came in as text.
    EXPECT_EQ(b.toJson().dump(),
              R"({"agent_id":"agt_1","user_id":"u9","owner_id":"","conversation_id":"","host_id":"codex","workdir":"/w",)"
              R"("bookmark":"","nickname":"Scout","created_at":"c","effort":"high","timeout_seconds":600})");

    // A bad timeout costs the entry that one field and not its place in the list; zero, negative
    // numbers, fractions and booleans all count as bad.
    for (const char* timeout : {R"("abc")", "0", "-3", "1.5", "true"}) {
        Json e = entry;
        e["timeout_seconds"] = Json::parse(timeout);
        EXPECT_EQ(LocalAgentBinding::fromJson(e).value().timeoutSeconds, std::nullopt) << timeout;
    }
}

TEST(LocalAgentBindingTest, CopyWithClearFlagsWinAndIdentityStays)
{
    LocalAgentBinding b = storedAgent("agt_1");
    b.timeoutSeconds = 30;
    // The model is both set and cleared here, and clearing wins. Fields that are not named keep
    // their values.
    const LocalAgentBinding c = b.copyWith({.nickname = "New", .model = "m", .character = "lively", .clearModel = true,
                                            .clearTimeout = true});
    EXPECT_EQ(c.model, std::nullopt);
    EXPECT_EQ(c.timeoutSeconds, std::nullopt);
    EXPECT_EQ(c.nickname, "New");
    EXPECT_EQ(c.character, QString("lively"));
    EXPECT_EQ(c.agentId, b.agentId);
    EXPECT_EQ(c.accessToken, b.accessToken);
}

TEST(LocalAgentBindingTest, DefaultNicknameIsTheLastNamedFolder)
{
    // Both kinds of slash separate folders, and trailing ones are skipped. "//" names no folder at
    // all, so the path itself is returned.
    EXPECT_EQ(LocalAgentBinding::defaultNicknameFor("/home/me/project/"), "project");
    EXPECT_EQ(LocalAgentBinding::defaultNicknameFor("C:\\work\\site\\"), "site");
    EXPECT_EQ(LocalAgentBinding::defaultNicknameFor("plain"), "plain");
    EXPECT_EQ(LocalAgentBinding::defaultNicknameFor("//"), "//");
}

TEST(LocalAgentBindingTest, DecodeSkipsBadEntriesOneByOne)
{
    // Three of the five entries fall out: agt_1 has an empty user id, agt_3 has a number for a
    // nickname, and one is bare text. Their neighbours must survive.
    const QString text = R"({"version":1,"bindings":[{"agent_id":"agt_1","user_id":""},{"agent_id":"agt_2","user_id":"u2"},
        {"agent_id":"agt_3","user_id":"u3","nickname":7},"text",{"agent_id":"agt_4","user_id":"u4"}]})";
    const QList<LocalAgentBinding> list = LocalAgentStore::decode(text);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].agentId, "agt_2");
    EXPECT_EQ(list[1].agentId, "agt_4");
    // When the text as a whole is unusable, including "bindings" given as an object, the result is
    // an empty list and not an error.
    for (const char* bad : {"", "  ", "not json", "[]", R"({"bindings":{}})"})
        EXPECT_TRUE(LocalAgentStore::decode(bad).isEmpty()) << bad;
}

TEST_F(LocalAgentStoreTest, TokensLiveOnlyInTheSecureStore)
{
    runTask(store.save({storedAgent("agt_1"), storedAgent("agt_2")}));
    const QByteArray text = storeFileBytes(file());
    EXPECT_FALSE(text.contains("at-")) << text.toStdString();
    EXPECT_FALSE(text.contains("rt-"));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(secure->entries().value("local_agent_access_token:agt_1"), "at-agt_1");
    EXPECT_EQ(secure->entries().value("local_agent_refresh_token:agt_2"), "rt-agt_2");
    // The group and all other users must have no read permission on the file.
    EXPECT_EQ(QFile::permissions(file()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QList<LocalAgentBinding> loaded = runTask(store.load());
    EXPECT_EQ(loaded, (QList<LocalAgentBinding>{storedAgent("agt_1"), storedAgent("agt_2")}));
}

TEST_F(LocalAgentStoreTest, TokensOfAnOlderFileMoveAndTheFileIsRewrittenAtOnce)
{
    QDir().mkpath(dir.file("support"));
    writeStoreFile(file(), R"({"version":1,"bindings":[{"agent_id":"agt_1","user_id":"u1","nickname":"A",)"
                      R"("access_token":"old-at","refresh_token":"old-rt"}]})");
    const QList<LocalAgentBinding> loaded = runTask(store.load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].accessToken, "old-at");
    EXPECT_EQ(secure->entries().value("local_agent_access_token:agt_1"), "old-at");
    EXPECT_EQ(secure->entries().value("local_agent_refresh_token:agt_1"), "old-rt");
    EXPECT_FALSE(storeFileBytes(file()).contains("old-")) << "no save needed to clear the tokens from the disk";
    // The file no longer holds the tokens, so an equal result means they now come from the secure
    // store.
    EXPECT_EQ(runTask(store.load()), loaded);
}

TEST_F(LocalAgentStoreTest, TokensThatCannotMoveStayInTheFile)
{
    QDir().mkpath(dir.file("support"));
    const QByteArray original = R"({"version":1,"bindings":[{"agent_id":"agt_1","user_id":"u1","access_token":"old-at"}]})";
    writeStoreFile(file(), original);
    // Reads still work and writes alone fail. The file then holds the one copy of the token, so it
    // must stay byte for byte as it was, while load still returns the token.
    secure->setFailureHook([](SecureStoreOp op, const QString&) -> std::optional<QString> {
        if (op == SecureStoreOp::write) return "locked";
        return std::nullopt;
    });
    EXPECT_EQ(runTask(store.load()).value(0).accessToken, "old-at");
    EXPECT_EQ(storeFileBytes(file()), original);
}

TEST_F(LocalAgentStoreTest, AnEmptyTokenNeverWipesTheStoredOne)
{
    runTask(store.save({storedAgent("agt_1")}));
    // An empty token in a saved binding means that there is nothing new to store, not that the
    // stored one should go.
    runTask(store.save({storedAgent("agt_1").copyWith({.accessToken = "", .refreshToken = ""})}));
    EXPECT_EQ(secure->entries().value("local_agent_access_token:agt_1"), "at-agt_1");
}

TEST_F(LocalAgentStoreTest, TwoQuickSavesLeaveTheSecondList)
{
    // Both saves are called before either is awaited, and they are awaited in reverse. The result
    // must follow the order of the calls.
    Task<void> first = store.save({storedAgent("agt_1")});
    Task<void> second = store.save({storedAgent("agt_2"), storedAgent("agt_3")});
    runTask(std::move(second));
    runTask(std::move(first));
    const QList<LocalAgentBinding> loaded = runTask(store.load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].agentId, "agt_2");
}

TEST_F(LocalAgentStoreTest, AFailedSaveFailsOnlyItsCaller)
{
    // Keys end in the agent id, so the hook fails the writes for agt_bad and lets those for agt_1
    // through.
    secure->setFailureHook([](SecureStoreOp op, const QString& key) -> std::optional<QString> {
        if (op == SecureStoreOp::write && key.endsWith("agt_bad")) return "locked";
        return std::nullopt;
    });
    Task<void> failing = store.save({storedAgent("agt_bad")});
    Task<void> next = store.save({storedAgent("agt_1")});
    // The error reaches whoever awaits the failing save; the save called after it must still be
    // carried out.
    EXPECT_THROW(runTask(std::move(failing)), SecureStoreError);
    runTask(std::move(next));
    EXPECT_EQ(runTask(store.load()).value(0).agentId, "agt_1");
}

TEST_F(LocalAgentStoreTest, DeleteAllRemovesTheFileAndItsTokens)
{
    runTask(store.save({storedAgent("agt_1"), storedAgent("agt_2")}));
    runTask(store.deleteAll());
    EXPECT_FALSE(QFile::exists(file()));
    // Each agent had an access and a refresh token, so four entries have to go together with the
    // file.
    EXPECT_TRUE(secure->entries().isEmpty());
    runTask(store.deleteAll()); // nothing to delete is no error
}

TEST_F(LocalAgentStoreTest, ADamagedFileIsKeptAsideNeverOverwritten)
{
    QDir().mkpath(dir.file("support"));
    // Two kinds of damage: text cut off in the middle, and valid JSON whose "bindings" is an
    // object where a list belongs.
    for (const QByteArray damaged : {QByteArray(R"({"version":1,"bindings":[{"agent_id":"agt_1")"),
                                     QByteArray(R"({"version":1,"bindings":{"agt_1":{}}})")}) {
        writeStoreFile(file(), damaged);
        EXPECT_TRUE(runTask(store.load()).isEmpty());
        runTask(store.save({storedAgent("agt_9")}));
        EXPECT_EQ(runTask(store.load()).value(0).agentId, "agt_9");
        bool kept = false;
        // Looks for the damaged bytes themselves, since an aside file from the round before may be
        // there too.
        for (const QString& name : asideFiles()) kept = kept || storeFileBytes(dir.file("support/" + name)) == damaged;
        EXPECT_TRUE(kept) << damaged.toStdString();
        QFile::remove(file());
    }
    // One file per round: the second must not have replaced the first.
    EXPECT_EQ(asideFiles().size(), 2);
}

TEST_F(LocalAgentStoreTest, ASaveWithoutALoadStillKeepsADamagedFile)
{
    QDir().mkpath(dir.file("support"));
    // No load has seen the damage here, so save has to examine the existing file itself before
    // replacing it.
    writeStoreFile(file(), "{garbage");
    runTask(store.save({storedAgent("agt_1")}));
    ASSERT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(storeFileBytes(dir.file("support/" + asideFiles()[0])), "{garbage");
}

TEST(SessionChainStoreTest, PurgeRewritesOnlyWhenTheAgentHadAChain)
{
    testsupport::TempDir dir;
    const QString path = dir.file("local_agent_sessions.json");
    // The uneven spacing is deliberate, as any rewrite would change the bytes. Pairs with an empty
    // key or value are dropped, which leaves agt_3 with nothing, and agt_4 is not an object, so
    // two chains remain.
    const QByteArray original = R"({ "version": 1, "chains": {"agt_1": {"k": "v", "": "x", "e": ""}, "agt_2": {"a": "b"},
        "agt_3": {"only": ""}, "agt_4": "text"} })";
    writeStoreFile(path, original);
    SessionChainStore chains([&] { return dir.path(); });
    EXPECT_EQ(chains.chains().size(), 2u);
    EXPECT_EQ(chains.chains().at("agt_1"), (SessionChainStore::Chain{{"k", "v"}}));

    // agt_9 is unknown, and agt_3 is in the file but had no usable pair, so neither purge has
    // anything to remove and the file keeps its bytes.
    runTask(chains.purge("agt_9"));
    runTask(chains.purge("agt_3"));
    EXPECT_EQ(storeFileBytes(path), original);

    runTask(chains.purge("agt_1"));
    // A rewrite puts out the chains held in memory, in compact form, so the unusable agt_3 and
    // agt_4 vanish along with agt_1.
    EXPECT_EQ(storeFileBytes(path), R"({"version":1,"chains":{"agt_2":{"a":"b"}}})");
}

TEST(SessionChainStoreTest, ADamagedFileLoadsEmptyAndStaysUntouched)
{
    testsupport::TempDir dir;
    const QString path = dir.file("local_agent_sessions.json");
    writeStoreFile(path, "[1,2");
    SessionChainStore chains([&] { return dir.path(); });
    EXPECT_TRUE(chains.chains().empty());
    // Nothing was loaded, so the purge finds no chain and writes nothing over the damaged text.
    runTask(chains.purge("agt_1"));
    EXPECT_EQ(storeFileBytes(path), "[1,2");
}
