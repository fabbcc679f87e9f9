// Creates an agent against the local chat service and finds it again after a restart, with its
// tokens in the real keyring: bash scripts/with-keyring.sh <this test executable>.
#include "app/core/network/api_client.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/keyring_probe.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// An absent or unreadable file gives the same empty array as an empty file, so a result with no
// bytes does not tell these cases apart.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Two stores are kept apart here: the owner's session token lives in userSecure, in memory, while
// agent tokens go to the real keyring. The home folder, the preferences and the keyring object
// belong to the fixture and not to the scope, so they carry over when start() builds a new scope.
// That is what lets a test restart the application within one process.
class LocalAgentsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook is swapped before the keyring probe because GoogleTest runs TearDown after a
        // skip too, and TearDown puts previousHook_ back.
        previousHook_ = setPrintHook([](const std::string&) {});
        if (const auto why = testsupport::keyringUnavailable(*keyring)) GTEST_SKIP() << *why;
        signIn();
    }
    void TearDown() override
    {
        // The scope goes first, so the entries below are removed when its notifier is no longer
        // held by it.
        scope.reset();
        // The keyring outlives the process, unlike the temporary folder, so both entries of each
        // created agent are removed by hand. This includes agents that a test has already removed.
        for (const QString& id : created_) {
            runTask(keyring->remove(LocalAgentStore::accessTokenKey(id)));
            runTask(keyring->remove(LocalAgentStore::refreshTokenKey(id)));
        }
        setPrintHook(previousHook_);
    }

    void signIn()
    {
        // The send request has to come first: lastCode() then reads the code for this number
        // straight from the local service, in place of a text message.
        runTask(api->post("/auth/sms/send", Json{{"phone", "+15550100077"}}));
        const QString code = service.lastCode("+15550100077").value();
        const Json session = runTask(api->post("/auth/sms/verify", Json{{"phone", "+15550100077"}, {"code", code.toStdString()}}));
        // The token is put in the store that api was built on, so the later calls through api are
        // made as this owner.
        runTask(userSecure.write("access_token", QString::fromStdString(session["data"]["access_token"].get<std::string>())));
        ownerId = QString::fromStdString(session["data"]["user"]["id"].get<std::string>());
    }

    // The application's scope as it starts: agent tokens in the keyring, the list loaded.
    void start()
    {
        // The old scope is destroyed before the new one is built. Assigning alone would build the
        // new container while the old one still lived, and two notifiers could then work on the
        // same file and keyring.
        scope.reset();
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(keyring)),
            localAgentStoreProvider.overrideWith([this](Ref& ref) {
                return std::make_shared<LocalAgentStore>(ref.watch(secureStoreProvider), [this] { return support(); });
            }),
            localAgentsEnabledProvider.overrideWith(
                [this](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }),
            agentRepositoryProvider.overrideWithValue(std::make_shared<AgentRepository>(api)),
            agentConnectApiProvider.overrideWithValue(connectApi),
        });
        // The first read builds the notifier, and its list arrives later through the event loop.
        // Waiting for a value here means that create() and bindings() work on a loaded list.
        ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(localAgentsProvider).hasValue(); }));
    }

    // The path passed last is made from the nickname, so two agents in one test get different
    // paths. The id is noted for TearDown as soon as the agent exists.
    LocalAgentBinding create(const QString& nickname)
    {
        LocalAgentBinding b = runTask(scope->read(localAgentCreatorProvider)
                                          ->create("claude-code", std::nullopt, std::nullopt, nickname,
                                                   "2026-08-12T18:30:00", home.file(nickname)));
        created_ << b.agentId;
        return b;
    }

    QString support() const { return home.file("support"); }
    QString listFile() const { return home.file("support/local_agents.json"); }

    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    testsupport::TempDir home;
    MemorySecureStore userSecure;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    // Members are initialised in declaration order, so this has to stay below userSecure, prefs
    // and fake. Both callbacks do nothing.
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(
        userSecure, *prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake));
    std::shared_ptr<AgentConnectApi> connectApi = std::make_shared<AgentConnectApi>(fake.origin());
    std::shared_ptr<KeychainSecureStore> keyring = std::make_shared<KeychainSecureStore>("Halvorn.tests.agents");
    std::unique_ptr<ProviderContainer> scope;
    QString ownerId;

private:
    PrintHook previousHook_;
    QStringList created_;
};

} // namespace

TEST_F(LocalAgentsEndToEndTest, AnAgentSurvivesARestartWithItsTokensInTheKeyring)
{
    start();
    const LocalAgentBinding b = create("Scout");
    EXPECT_TRUE(b.agentId.startsWith("agt_"));
    EXPECT_EQ(b.ownerId, ownerId);

    // The agent's own token reads its direct conversation with the owner, under its new name.
    const QList<AgentConversationRow> rows = runTask(connectApi->conversations(b.accessToken));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, b.conversationId);
    EXPECT_EQ(rows[0].peerId, ownerId);
    EXPECT_EQ(runTask(api->get("/users/" + b.userId))["data"]["nickname"], "Scout");
    // A new agent starts with no group settings and an empty behaviour text.
    EXPECT_TRUE(runTask(connectApi->groupSettings(b.accessToken)).empty());
    EXPECT_EQ(runTask(connectApi->behavior(b.accessToken, b.agentId)), "");
    const AgentTokens refreshed = runTask(connectApi->refresh(b.refreshToken));
    EXPECT_FALSE(refreshed.accessToken.isEmpty());
    // The refreshed pair is the one the binding keeps from now on.
    runTask(scope->read(localAgentsProvider.notifier)
                ->replace(b.copyWith({.accessToken = refreshed.accessToken, .refreshToken = refreshed.refreshToken})));

    // This second start drops the notifier that knew the binding, so what follows can only come
    // from the list file and the keyring.
    start();
    const LocalAgentList loaded = scope->read(localAgentsProvider.notifier)->bindings();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].agentId, b.agentId);
    // The loaded tokens must be the refreshed pair and not the pair from creation, which shows
    // that replace() saved them.
    EXPECT_EQ(loaded[0].accessToken, refreshed.accessToken);
    EXPECT_EQ(loaded[0].refreshToken, refreshed.refreshToken);
    const QByteArray text = fileBytes(listFile());
    // The list file must hold neither token, though the loaded binding has both: the store puts a
    // binding together from the file and the keyring.
    EXPECT_FALSE(text.contains(refreshed.accessToken.toUtf8()));
    EXPECT_FALSE(text.contains(refreshed.refreshToken.toUtf8()));
    EXPECT_EQ(runTask(keyring->read(LocalAgentStore::accessTokenKey(b.agentId))), refreshed.accessToken);
}

TEST_F(LocalAgentsEndToEndTest, ADamagedListIsKeptAsideNeverOverwritten)
{
    start();
    create("First");
    // Cutting the last three bytes takes the end off the saved list, so the next load cannot
    // decode it.
    const QByteArray damaged = fileBytes(listFile()).chopped(3);
    {
        // The block closes the file, which flushes the damaged bytes before start() reads them.
        QFile f(listFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damaged);
    }
    start();
    // A damaged list still loads as a value, an empty list, and not as an error; start() would
    // otherwise wait in vain for hasValue().
    EXPECT_TRUE(scope->read(localAgentsProvider.notifier)->bindings().isEmpty());
    create("Second");
    const QStringList aside = QDir(support()).entryList({"local_agents.json.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(support() + "/" + aside[0]), damaged);
    // The new list holds one entry, the agent just created; nothing of the damaged list is merged
    // into it.
    EXPECT_EQ(LocalAgentStore::decode(QString::fromUtf8(fileBytes(listFile()))).size(), 1);
}

TEST_F(LocalAgentsEndToEndTest, RemovingOneAgentTakesItsTokensOutOfTheKeyring)
{
    start();
    const LocalAgentBinding gone = create("Gone");
    const LocalAgentBinding kept = create("Kept");
    // Reading the token before the removal proves that the key is right, so the empty result
    // afterwards comes from remove() and not from a wrong key.
    ASSERT_EQ(runTask(keyring->read(LocalAgentStore::accessTokenKey(gone.agentId))), gone.accessToken);
    runTask(scope->read(localAgentsProvider.notifier)->remove(gone.agentId));
    EXPECT_EQ(runTask(keyring->read(LocalAgentStore::accessTokenKey(gone.agentId))), std::nullopt);
    EXPECT_EQ(runTask(keyring->read(LocalAgentStore::refreshTokenKey(gone.agentId))), std::nullopt);
    // Keys are made per agent id, so the other agent's two entries must be untouched.
    EXPECT_EQ(runTask(keyring->read(LocalAgentStore::accessTokenKey(kept.agentId))), kept.accessToken);
    EXPECT_EQ(runTask(keyring->read(LocalAgentStore::refreshTokenKey(kept.agentId))), kept.refreshToken);
}
