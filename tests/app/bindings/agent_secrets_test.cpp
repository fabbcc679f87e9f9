// An owner's local agents end to end, through the program's own providers and connection
// factory, against the local service and the real keyring: sign in, create a Codex agent and a
// pipe, run a turn in which the agent signs the mini-app tool in, and a turn each of a Claude
// Code, a Hermes, a harness and a model-service agent (its key verified and kept as the add sheet
// keeps it). Afterwards no token or key the test knows is in a file under the application's
// folders, on a child's command line or in the log.
// bash scripts/with-keyring.sh <this test executable>.

#include "app/bindings/local_agent_connection_bindings.h"
#include "app/core/network/api_client.h"
#include "app/core/network/ws/encryption_switch.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_instance.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/features/local_agents/data/machine_channel_stores.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/method_channel.h"
#include "platform/ids/ids.h"
#include "platform/log/logger.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/keyring_probe.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using local_agent_testing::ScopedEnv;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// A stand-in "zandel": reads its input to the end (so it is still running when the application
// adopts it), then keeps its command line and the SHA-256 of the token file it was given.
const char* const kZandelStandIn = R"(#!/bin/sh
cat > /dev/null
[ "$1" = login ] && [ "$2" = --access-token-file ] || exit 2
tr '\0' ' ' < /proc/$$/cmdline > "$ZANDEL_STAND_IN_DIR/cmdline"
sha256sum "$3" | cut -d' ' -f1 > "$ZANDEL_STAND_IN_DIR/token-sha256"
)";

// Gives the whole file, or nothing when it cannot be opened. A missing file and an empty one
// therefore read the same, and the test asserts separately that the files it means to search
// exist.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<Json> jsonLines(const QString& path)
{
    QList<Json> out;
    for (const QByteArray& line : fileBytes(path).split('\n'))
        if (!line.isEmpty()) out.append(Json::parse(line.toStdString()));
    return out;
}

// Answers that encryption is off for the owner's socket client, so ownerSays can write message
// text, and the listener in connectOwner read it, in the clear.
class SecretsPlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// Holds everything one run needs: throwaway folders, an environment that points into them, the
// chat service, the keyring, the provider container and the owner's socket. The members are ready
// before SetUp runs. The test then calls build, signIn and, once an agent exists, connectOwner, in
// that order, because each uses what the one before it left behind.
class AgentSecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hook goes in before the keyring check, for two reasons: log_ then covers all that is
        // printed from here on, and previousHook_ is already set if the test skips. GoogleTest
        // runs TearDown after a skip too, and TearDown puts that hook back.
        previousHook_ = setPrintHook([this](const std::string& line) { log_ += line + '\n'; });
        if (const auto why = testsupport::keyringUnavailable(*keyring)) GTEST_SKIP() << *why;
        for (const char* folder : {"home/.codex", "data", "config", "cache", "state", "tmp", "work/Scout"})
            QDir().mkpath(root.file(folder));
        // Opening for writing creates the file, and the temporary closes it at the end of the
        // statement, which leaves an empty auth.json.
        ASSERT_TRUE(QFile(root.file("home/.codex/auth.json")).open(QIODevice::WriteOnly));
        QDir().mkpath(zandelBin.path());
        QFile zandel(zandelBin.file("zandel"));
        ASSERT_TRUE(zandel.open(QIODevice::WriteOnly));
        zandel.write(kZandelStandIn);
        // Closed before anything can run it, since Linux refuses to execute a file that is still
        // open for writing.
        zandel.close();
        zandel.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // Every child the application starts is adopted through the runner's channel; its
        // command line is read while it runs.
        reaper.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            const qint64 pid = call.arguments.toMap().value("pid").toLongLong();
            // The start is told once the child's close-on-exec pipe closes, a moment before
            // the new program's arguments are in place.
            const QString path = "/proc/" + QString::number(pid) + "/cmdline";
            QByteArray cmdline;
            // The wait ends when the arguments appear, when the process is gone or after a million
            // tries, so a child that ends early cannot hold the handler up.
            for (int tries = 0; cmdline.isEmpty() && QFile::exists(path) && tries < 1'000'000; ++tries) {
                cmdline = fileBytes(path);
                if (cmdline.isEmpty()) QThread::yieldCurrentThread();
            }
            // The kernel ends each argument with a NUL byte. Turned into spaces, the arguments
            // become one text, and the search for "login --access-token-file" at the end of the
            // test can match across two of them.
            cmdline.replace('\0', ' ');
            cmdlines << QString::fromUtf8(cmdline);
            co_return MethodResult::success(true);
        });
        // From here the application's calls to the runner travel over link and reach the handler
        // above. TearDown takes the messenger away again before link is destroyed.
        setRunnerMessenger(&link.app());
        CodexHost::clearExecutableCache();
    }

    // Takes things down from the outside in: the owner's socket, the runtimes while the container
    // that holds them is still there, the container, the events still queued, and only then the
    // runner's channel they may use. It also runs after a skip or a failed assertion, when owner
    // or scope may never have been made, hence the null checks.
    void TearDown() override
    {
        if (owner) owner->close();
        if (scope) {
            runTask(scope->read(localAgentRuntimeProvider)->stopAll());
            runTask(scope->read(machineChannelRuntimeProvider)->stop());
        }
        scope.reset();
        testsupport::processEvents();
        setRunnerMessenger(nullptr);
        reaper.setMethodCallHandler(nullptr);
        CodexHost::clearExecutableCache();
        // The keyring is outside the temporary folders, so nothing else would remove these
        // entries.
        for (const QString& key : keyringKeys_) runTask(keyring->remove(key));
        setPrintHook(previousHook_);
    }

    void build()
    {
        // Starts from the program's own bindings and replaces only the edges: the keyring, the
        // preferences, the service's addresses and the setting that turns local agents on. What
        // lies between is built by the container as in the program. All overrides have to be in
        // the list before the next step moves it into the container.
        std::vector<ProviderOverride> overrides = localAgentConnectionBindings();
        overrides.push_back(secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(keyring)));
        overrides.push_back(preferenceStoreProvider.overrideWithValue(prefs));
        overrides.push_back(apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)));
        overrides.push_back(agentConnectApiProvider.overrideWithValue(std::make_shared<AgentConnectApi>(fake.origin())));
        overrides.push_back(localAgentsEnabledProvider.overrideWith(
            [this](Ref&) { return std::make_shared<LocalAgentsEnabledNotifier>(prefs, true); }));
        scope = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    // The owner signs in with a one-time code; the session lands in the keyring.
    void signIn()
    {
        std::shared_ptr<ApiClient> api = scope->read(apiClientProvider);
        runTask(api->post("/auth/sms/send", Json{{"phone", "+15550100091"}}));
        // The code is taken straight from the service in this process, so the request that sends
        // it has to come first.
        const QString code = service.lastCode("+15550100091").value();
        const Json session = runTask(api->post("/auth/sms/verify", Json{{"phone", "+15550100091"}, {"code", code.toStdString()}}));
        ownerToken = QString::fromStdString(session["data"]["access_token"].get<std::string>());
        ownerRefresh = QString::fromStdString(session["data"]["refresh_token"].get<std::string>());
        // Both tokens go through keep, which stores them and marks them for removal; the members
        // hold on to them for the search at the end.
        keep("access_token", ownerToken);
        keep("refresh_token", ownerRefresh);
    }

    // Notes the key before it writes, so TearDown removes the entry even if the write fails
    // halfway.
    void keep(const QString& key, const QString& value)
    {
        keyringKeys_ << key;
        runTask(keyring->write(key, value));
    }

    // Connects a client of the owner's own, beside the application's agents, and gathers what the
    // agents say in replies. It needs the first agent's user id, so that agent has to exist
    // already.
    void connectOwner(const QString& agentUserId)
    {
        const QString token = ownerToken;
        owner = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QString("d-owner-secrets"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); }, plain,
            [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); });
        // Listening starts before connect, so no early message is missed. otherAgents_ is looked
        // up for each message as it comes, so agents added to the set later count without a new
        // subscription.
        ownerSub = owner->envelopes().listen([this, agentUserId](const Envelope& e) {
            if (e.event == "message.send" && e.sender && (e.sender->id == agentUserId || (e.sender->id && otherAgents_.contains(*e.sender->id))))
                replies << QString::fromStdString(e.payload["message"]["body"]["fragments"][0].value("text", ""));
        });
        runTask(owner->connect());
        ASSERT_EQ(owner->status(), WsConnStatus::connected);
    }

    // Sends one text message under a new id. The text sits in the first fragment of the message's
    // body, the same place the listener in connectOwner takes a reply from.
    void ownerSays(const QString& chatId, const QString& text)
    {
        Envelope e;
        e.event = "message.send";
        e.chatId = chatId;
        e.payload = Json{{"message_id", ("msg-" + newUuidV4()).toStdString()},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text.toStdString()}}})}}}}}};
        owner->send(e);
    }

    // Every regular file under the test's folders that holds the text.
    QStringList filesHolding(const QString& text) const
    {
        QStringList found;
        // Hidden entries are asked for because folders such as home/.codex would otherwise be left
        // out. Links are not followed, so the search stays inside root.
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (fileBytes(path).contains(text.toUtf8())) found << path;
        }
        return found;
    }

    // The order of these members matters. The folders come first because the environment values
    // name them, and the environment comes before the service, the keyring and the preferences, so
    // that it is in place when they are made. Destruction runs the other way round.
    testsupport::TempDir root;
    testsupport::TempDir zandelBin;
    testsupport::TempDir zandelRecords;
    testsupport::TempDir codexRecords;
    // The other hosts' stand-ins keep their records (each child's environment) here, outside
    // the swept folders: made before TMPDIR points into them.
    testsupport::TempDir claudeRecords;
    testsupport::TempDir hermesRecords;
    dsh_testing::StandInDsh dsh;
    ScopedEnv home{"HOME", root.file("home").toUtf8()};
    ScopedEnv dataHome{"XDG_DATA_HOME", root.file("data").toUtf8()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", root.file("config").toUtf8()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", root.file("cache").toUtf8()};
    ScopedEnv stateHome{"XDG_STATE_HOME", root.file("state").toUtf8()};
    ScopedEnv temp{"TMPDIR", root.file("tmp").toUtf8()};
    ScopedEnv path{"PATH", QByteArray(CODEX_STAND_IN_DIR) + ':' + zandelBin.path().toUtf8() + ':' + qgetenv("PATH")};
    ScopedEnv codexRecordsAt{"CODEX_STAND_IN_DIR", codexRecords.path().toUtf8()};
    ScopedEnv zandelRecordsAt{"ZANDEL_STAND_IN_DIR", zandelRecords.path().toUtf8()};
    // A CODEX_HOME inherited from the machine would lead away from the folder made under the
    // test's HOME.
    ScopedEnv noCodexHome{"CODEX_HOME", std::nullopt};

    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    // A name of the test's own keeps its entries apart from those of an installed program.
    std::shared_ptr<KeychainSecureStore> keyring = std::make_shared<KeychainSecureStore>("Halvorn.tests.secrets");
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(root.file("config/prefs.ini"));
    ChannelLink link;
    // The runner's half of link, on the channel over which the application reports the children it
    // starts; cmdlines is filled from here.
    MethodChannel reaper{&link.runner(), NativeChannelNames::childReaper};
    std::unique_ptr<ProviderContainer> scope;
    // Declared before owner, which is given a reference to it, so the client is destroyed first.
    SecretsPlain plain;
    std::unique_ptr<WsV2Client> owner;
    Broadcast<Envelope>::Subscription ownerSub;
    QStringList replies;
    QStringList cmdlines;
    QString ownerToken;
    QString ownerRefresh;

    const std::string& log() const { return log_; }
    // Keys the test takes out of the keyring when it ends.
    void forget(const QStringList& keys) { keyringKeys_ << keys; }
    // Agent accounts besides the first whose messages count as replies.
    QSet<QString> otherAgents_;

private:
    // Grows through the print hook, which captures this fixture; TearDown puts the earlier hook
    // back before the member is gone.
    std::string log_;
    PrintHook previousHook_;
    QStringList keyringKeys_;
};

// Lets five agents answer once each and creates a pipe, and only then gathers the tokens and looks
// for them. The search has to come last: before the turns, the files, command lines and log would
// not yet hold what the turns leave there.
TEST_F(AgentSecretsTest, NoTokenReachesAFileACommandLineOrTheLog)
{
    build();
    signIn();

    // A Codex agent, created as the agents page creates one.
    const LocalAgentBinding agent = runTask(scope->read(localAgentCreatorProvider)
                                                ->create("codex", std::nullopt, std::nullopt, "Scout",
                                                         "2026-08-12T18:30:00", root.file("work/Scout")));
    // Registered straight after creation, so a failed assertion further down still leaves the
    // keyring without them.
    forget({LocalAgentStore::accessTokenKey(agent.agentId), LocalAgentStore::refreshTokenKey(agent.agentId)});
    // Empty entries are dropped from the token list later on, so a missing token has to be noticed
    // here.
    ASSERT_FALSE(agent.accessToken.isEmpty());

    // Its turn calls the mini-app tool's sign-in before it answers.
    Json after = Json::array();
    after.push_back(Json{{"mcpCall", Json{{"name", "zandel_login"}, {"arguments", Json::object()}}}});
    const Json message{{"id", "m"}, {"type", "agentMessage"}, {"text", "signed in"}};
    after.push_back(Json{{"send", Json{{"jsonrpc", "2.0"}, {"method", "item/completed"}, {"params", Json{{"item", message}}}}}});
    const Json done{{"id", "turn-1"}, {"status", "completed"}};
    after.push_back(Json{{"send", Json{{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", Json{{"turn", done}}}}}});
    Json turn;
    // The answer to turn/start gives the turn's id; the entries of after follow in order: tool
    // call, message, end of turn. The same turn-1 appears in the answer and in turn/completed,
    // which ties the end to the turn that was started.
    turn["methods"]["turn/start"] = Json{{"result", Json{{"turn", Json{{"id", "turn-1"}}}}}, {"after", after}};
    {
        // The block ends the file object's life, which flushes and closes the script before the
        // agent is started.
        QFile script(codexRecords.file("appserver.json"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray::fromStdString(turn.dump()));
    }

    std::shared_ptr<LocalAgentRuntime> agents = scope->read(localAgentRuntimeProvider);
    runTask(agents->start({agent}));
    // The end of start is not taken as proof of a connection. The wait lasts until the agent's
    // socket is up, so that the owner's message finds it listening.
    ASSERT_TRUE(spinUntil([&] {
        const LocalAgentConnectionPtr c = agents->connectionOf(agent.agentId);
        return c && c->isRealtimeConnected();
    }));
    connectOwner(agent.userId);
    ownerSays(agent.conversationId, "sign in to the mini-app tool");
    ASSERT_TRUE(spinUntil([&] { return replies.contains("signed in"); })) << replies.join(" | ").toStdString();

    const QList<Json> calls = jsonLines(codexRecords.file("mcp-calls.jsonl"));
    // One scripted tool call must leave exactly one record; its body is the application's answer
    // to the agent.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["status"], 200) << calls[0].dump();
    EXPECT_NE(calls[0]["body"].get<std::string>().find("zandel is logged in"), std::string::npos) << calls[0].dump();
    EXPECT_EQ(fileBytes(zandelRecords.file("token-sha256")).trimmed(),
              QCryptographicHash::hash(agent.accessToken.toUtf8(), QCryptographicHash::Sha256).toHex())
        << "the tool was signed in with the agent's own token";
    QString mcpToken;
    // The environment is the one the child recorded for itself; with several app-server starts the
    // last one counts.
    for (const Json& call : jsonLines(codexRecords.file("calls.jsonl")))
        if (call.value("mode", "") == "appserver")
            mcpToken = QString::fromStdString(call["env"].value("HALVORN_MCP_TOKEN", ""));
    EXPECT_FALSE(mcpToken.isEmpty()) << "the turn had its tool token";

    // A Claude Code, a Hermes and a harness agent, each answering its owner once. Their records
    // (with each child's environment) lie outside the swept folders.
    ScopedEnv claudeRecordsAt{"CLAUDE_STAND_IN_DIR", claudeRecords.path().toUtf8()};
    ScopedEnv hermesRecordsAt{"HERMES_STAND_IN_DIR", hermesRecords.path().toUtf8()};
    ScopedEnv hermesHome{"HERMES_HOME", root.file("home/.hermes").toUtf8()};
    QDir().mkpath(root.file("home/.hermes"));
    ScopedEnv morePath{"PATH", QByteArray(CLAUDE_STAND_IN_DIR) + ':' + HERMES_STAND_IN_DIR + ':' + qgetenv("PATH")};
    dsh.script(Json::parse(R"({"turn": [{"assistant": "Hello from the harness"}, {"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    // The address is known only once the harness runs, so the variable is set after the start and
    // before the harness agent is created.
    ScopedEnv dshUrl{"HALVORN_DSH_URL", dsh.base().toString().toUtf8()};
    struct OtherHost {
        const char* host;
        std::optional<QString> profile;
        const char* name;
        const char* reply;
    };
    const std::vector<OtherHost> others{{"claudecode", std::nullopt, "Quill", "Hello from the stand-in"},
                                        {"hermes", QString("default"), "Herald", "Hello from hermes"},
                                        {"deepseek_harness", std::nullopt, "Anvil", "Hello from the harness"}};
    QList<LocalAgentBinding> otherBindings;
    for (const OtherHost& other : others) {
        QDir().mkpath(root.file(QString("work/") + other.name));
        const LocalAgentBinding b = runTask(scope->read(localAgentCreatorProvider)
                                                ->create(other.host, other.profile, std::nullopt, other.name,
                                                         "2026-08-12T18:30:00", root.file(QString("work/") + other.name)));
        forget({LocalAgentStore::accessTokenKey(b.agentId), LocalAgentStore::refreshTokenKey(b.agentId)});
        // Every id is in the set before any of these agents starts, so the listener drops none of
        // their replies.
        otherAgents_.insert(b.userId);
        otherBindings << b;
    }
    runTask(agents->start(otherBindings));
    // The same index serves both lists, because the loop above adds one binding for each entry of
    // others. Each agent has to connect and answer before the next is spoken to, so a failure
    // belongs to the host named in the trace.
    for (int i = 0; i < int(others.size()); ++i) {
        SCOPED_TRACE(others[size_t(i)].host);
        ASSERT_TRUE(spinUntil([&] {
            const LocalAgentConnectionPtr c = agents->connectionOf(otherBindings[i].agentId);
            return c && c->isRealtimeConnected();
        }));
        ownerSays(otherBindings[i].conversationId, "hello");
        ASSERT_TRUE(spinUntil([&] { return replies.contains(others[size_t(i)].reply); }, 20'000))
            << replies.join(" | ").toStdString();
    }
    // The turns' tool tokens, as each child was given them.
    QStringList turnTokens;
    const auto tokensOfRecords = [&](const QString& folder) {
        for (const Json& call : jsonLines(folder + "/calls.jsonl")) {
            const Json env = call.value("env", Json::object());
            if (env.contains("HALVORN_MCP_TOKEN")) turnTokens << QString::fromStdString(env["HALVORN_MCP_TOKEN"].get<std::string>());
            // A tool configuration handed as a file names its server's token in a header or the environment.
            const std::optional<Json> config = json::tryParse(call.value("mcpConfig", std::string()));
            // A call recorded without a configuration yields an empty text, which is not JSON, and
            // ends here.
            if (!config) continue;
            // Goes through the configuration at any depth; a std::function is used so that the
            // lambda can call itself. key is the nearest object key above a value. For {"headers":
            // {"Authorization": "Bearer abc"}} the string is reached with the key Authorization,
            // and abc is added.
            std::function<void(const Json&, const std::string&)> walk = [&](const Json& j, const std::string& key) {
                if (j.is_object()) {
                    for (const auto& [k, v] : j.items()) walk(v, k);
                } else if (j.is_array()) {
                    // Elements of an array have no key of their own, so they inherit the array's.
                    for (const Json& v : j) walk(v, key);
                } else if (j.is_string() && (QString::fromStdString(key).contains("token", Qt::CaseInsensitive) ||
                                             QString::fromStdString(key).compare("authorization", Qt::CaseInsensitive) == 0)) {
                    // Without the scheme in front, the search also finds the token where it stands
                    // alone.
                    turnTokens << QString::fromStdString(j.get<std::string>()).remove(QStringLiteral("Bearer "));
                }
            };
            walk(*config, std::string());
        }
    };
    tokensOfRecords(claudeRecords.path());
    tokensOfRecords(hermesRecords.path());

    // A model-service agent: its key verified against the endpoint and kept as the add sheet keeps
    // it, then a turn that writes to the agent's memory before it answers.
    fakemodel::ModelService model;
    // The list offers m-sweep, the model that is verified below and then saved as the default.
    model.setModels(fakemodel::reply(200, Json{{"object", "list"}, {"data", Json::array({{{"id", "m-sweep"}}})}}));
    // Checks and probes get a plain answer; the owner's message a tool call, then the reply.
    model.script({[](const fakemodel::Seen& seen) -> Task<HttpResponse> {
        const Json messages = seen.body.is_object() ? seen.body.value("messages", Json::array()) : Json::array();
        const Json last = messages.empty() ? Json::object() : messages.back();
        Json body = fakemodel::completion("ok");
        if (last.value("role", "") == "tool") {
            body = fakemodel::completion("Hello from the model", 12);
        } else if (last.dump().find("like tea") != std::string::npos && seen.body.contains("tools")) {
            body = fakemodel::toolCalls({{"call_1", "memory_write", R"({"path":"owner.md","content":"Likes tea."})"}}, 20);
        }
        co_return HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
    }});
    // A new key for each run, so a file or log line that holds it can only have got it from this
    // run.
    const QString apiKey = "sk-sweep-" + newUuidV4();
    const QString apiService = QStringLiteral("openai_compatible");
    // The host is looked up by id and cast to the type that can verify a key; a host of another
    // type gives null, which the assertion below catches.
    const auto apiHost = std::dynamic_pointer_cast<const ApiModelHost>(
        scope->read(localAgentHostsProvider)->localAgentHostById(apiService));
    ASSERT_TRUE(apiHost);
    const ApiVerifyResult verified = runTask(apiHost->verify(apiKey, model.baseUrl(), "m-sweep", false));
    ASSERT_TRUE(verified.ok) << verified.error.value_or("").toStdString();
    ApiServiceConfig apiConfig;
    apiConfig.baseUrl = model.baseUrl();
    apiConfig.displayName = "Sweep";
    apiConfig.apiKey = apiKey;
    apiConfig.defaultModel = "m-sweep";
    apiConfig.knownModels = verified.models;
    // Saved before the agent is created: the agent is made for the same service id, and its turn
    // is expected to use the key kept here.
    runTask(scope->read(apiServiceConfigProvider.notifier)->save(apiService, apiConfig));
    QDir().mkpath(root.file("work/Abacus"));
    const LocalAgentBinding apiAgent = runTask(scope->read(localAgentCreatorProvider)
                                                   ->create(apiService, std::nullopt, std::nullopt, "Abacus",
                                                            "2026-08-12T18:30:00", root.file("work/Abacus")));
    forget({LocalAgentStore::accessTokenKey(apiAgent.agentId), LocalAgentStore::refreshTokenKey(apiAgent.agentId)});
    otherAgents_.insert(apiAgent.userId);
    runTask(agents->start({apiAgent}));
    ASSERT_TRUE(spinUntil([&] {
        const LocalAgentConnectionPtr c = agents->connectionOf(apiAgent.agentId);
        return c && c->isRealtimeConnected();
    }));
    ownerSays(apiAgent.conversationId, "remember that I like tea");
    ASSERT_TRUE(spinUntil([&] { return replies.contains("Hello from the model"); }, 20'000)) << replies.join(" | ").toStdString();
    const QList<fakemodel::Seen> apiChats = model.chats();
    // The owner's message alone takes two requests, one answered with the tool call and one
    // carrying its result, so three means that a check was made as well.
    ASSERT_GE(apiChats.size(), 3);
    EXPECT_EQ(apiChats.back().headers.value("authorization"), "Bearer " + apiKey.toUtf8()) << "the turn used the key";

    // A pipe of the machine channel, with the channel's own identity.
    std::shared_ptr<MachineChannelRuntime> channel = scope->read(machineChannelRuntimeProvider);
    runTask(channel->start());
    runTask(channel->ensureActivated(""));
    // The channel has to be started and activated, and pipe creation allowed, before createPipe
    // can be expected to report a created pipe.
    runTask(channel->setSetting("", "pipe-create", "allow"));
    const PipeCreateOutcome pipe = runTask(channel->createPipe("", ""));
    ASSERT_EQ(pipe.result, PipeCreateResult::created) << pipe.detail.toStdString();
    const QString supportDir = scope->read(machineChannelSupportDirProvider);
    // Read through a second store on the same folder and keyring, so these are the identities as
    // kept and not as the runtime holds them in memory.
    const MachineCredsList identities = runTask(MachineChannelStore(supportDir, keyring).loadAll());
    ASSERT_FALSE(identities.empty());

    QStringList tokens{ownerToken, ownerRefresh, mcpToken, pipe.pipe->creds.accessToken, pipe.pipe->creds.refreshToken};
    forget({MachineChannelStore::accessKeyFor(pipe.pipe->creds.agentId), MachineChannelStore::refreshKeyFor(pipe.pipe->creds.agentId)});
    for (const auto& [scopeKey, creds] : identities) {
        tokens << creds.accessToken << creds.refreshToken;
        forget({MachineChannelStore::accessKeyFor(creds.agentId), MachineChannelStore::refreshKeyFor(creds.agentId)});
    }
    // The provider may hold newer tokens than the bindings returned at creation. Both are searched
    // for, and equal ones fall away in removeDuplicates.
    for (const LocalAgentBinding& b : scope->read(localAgentsProvider.notifier)->bindings()) {
        tokens << b.accessToken << b.refreshToken;
        forget({LocalAgentStore::accessTokenKey(b.agentId), LocalAgentStore::refreshTokenKey(b.agentId)});
    }
    tokens << agent.accessToken << agent.refreshToken << turnTokens << apiKey << apiAgent.accessToken << apiAgent.refreshToken;
    for (const LocalAgentBinding& b : otherBindings) tokens << b.accessToken << b.refreshToken;
    // Every text contains the empty string, so one empty entry would match each file, each command
    // line and the log.
    tokens.removeAll(QString());
    tokens.removeDuplicates();
    // The owner has 2, the first agent's turn 1, the pipe 2, one identity 2, the five agents 2
    // each and the model service 1: 18 together, before the other hosts' turn tokens are counted.
    ASSERT_GE(tokens.size(), 18) << "owner, turn, agent, identity and pipe tokens and the model service's key";

    // What the application wrote, started and said.
    EXPECT_TRUE(QFile::exists(LocalAgentStore(keyring).filePath())) << "the agents list is under the test's folders";
    EXPECT_TRUE(QFile::exists(MachinePipeStore(supportDir, keyring).filePath())) << "and so is the pipes file";
    // The search below covers root alone, so finding nothing means something only if the stores'
    // files exist and lie inside it.
    EXPECT_TRUE(scope->read(apiServiceStoreProvider)->filePath().startsWith(root.path())) << "and the model services' file";
    EXPECT_TRUE(QFile::exists(scope->read(apiServiceStoreProvider)->filePath()));
    EXPECT_TRUE(supportDir.startsWith(root.path()));
    // The same goes for the command lines: the start of the app server and the tool's login must
    // be among them, or the loop below would prove little.
    ASSERT_TRUE(std::any_of(cmdlines.begin(), cmdlines.end(), [](const QString& c) { return c.contains("app-server"); }))
        << cmdlines.join('\n').toStdString();
    ASSERT_TRUE(std::any_of(cmdlines.begin(), cmdlines.end(),
                            [](const QString& c) { return c.contains("login --access-token-file"); }))
        << cmdlines.join('\n').toStdString();
    EXPECT_EQ(fileBytes(zandelRecords.file("cmdline")).contains("--access-token-file"), true);
    // These are expectations and not assertions, so one run shows every place where a token turned
    // up; comparing with an empty list prints the paths.
    for (const QString& token : tokens) {
        EXPECT_EQ(filesHolding(token), QStringList()) << "a token in a file";
        for (const QString& cmdline : cmdlines) EXPECT_FALSE(cmdline.contains(token)) << cmdline.toStdString();
        EXPECT_EQ(log().find(token.toStdString()), std::string::npos) << "a token in the log";
    }
    // The same command line as the child itself noted it. Its record lies outside root, so the
    // search of the files does not reach it.
    EXPECT_FALSE(fileBytes(zandelRecords.file("cmdline")).contains(agent.accessToken.toUtf8()));
    // TMPDIR points here. The entry is looked for by name, because a leftover that no longer holds
    // the token would escape the search by content.
    EXPECT_TRUE(QDir(root.file("tmp")).entryList({"halvorn-zandel-*"}, QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "the token file went with its login";
    // The harness is not in this list, because the test started it and gave the application only
    // its address.
    for (const QString& host : {QString("claude"), QString("hermes")})
        EXPECT_TRUE(std::any_of(cmdlines.begin(), cmdlines.end(), [&](const QString& c) { return c.contains(host); }))
            << host.toStdString() << " was started: " << cmdlines.join('\n').toStdString();
    runTask(agents->stopAll());
    DshInstances::shutdown();
    // The model service's entry is not among keyringKeys_, so it is taken out by the notifier that
    // saved it, while the container is still alive.
    runTask(scope->read(apiServiceConfigProvider.notifier)->forget(apiService));
}

} // namespace
