// The machine channel runtime against the local chat service on loopback: start and stop with
// the discovery file, its reclaim on virtual time, restoring state, activating scope identities
// with the owner's connect codes, asks reaching the owner as cards and answers coming back
// through the session's inbox.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_assets.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "platform/http/http_client.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/logic/machine_channel/machine_channel_http_fixture.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

class MachinePlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

Json readJsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return json::tryParse(f.readAll().toStdString()).value_or(Json());
}

void writeText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class MachineRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        post("/auth/sms/send", {{"phone", "+15550100031"}});
        const Json session = post("/auth/sms/verify", {{"phone", "+15550100031"},
                                                       {"code", service.lastCode("+15550100031")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
    }
    void TearDown() override
    {
        if (runtime) runTask(runtime->stop());
        if (owner) owner->close();
        processEvents();
    }

    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }

    MachineChannelRuntimeDeps deps()
    {
        MachineChannelRuntimeDeps d;
        d.supportDir = dir.path();
        d.secure = secure;
        d.api = api;
        d.mintConnectCode = [this]() -> Task<QString> {
            ++codesMinted;
            if (holdCode) co_await holdCode->future();
            const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
            co_return QString::fromStdString(code.value("code", ""));
        };
        d.defaultName = [] { return QString("devbox"); };
        d.isRunning = [](QString) -> Task<bool> { co_return true; };
        d.home = dir.path();
        return d;
    }
    void startRuntime()
    {
        runtime = std::make_shared<MachineChannelRuntime>(deps());
        runTask(runtime->start());
        ASSERT_TRUE(runtime->isRunning());
    }
    machinetest::RawAnswer call(const QByteArray& verb, const Json& body)
    {
        const Json discovery = readJsonFile(runtime->discoveryPath());
        return machinetest::post(quint16(discovery["port"].get<int>()), "/v1/" + verb,
                                 "Bearer " + QByteArray::fromStdString(discovery["token"].get<std::string>()),
                                 QByteArray::fromStdString(body.dump()));
    }
    void connectOwner()
    {
        const QString token = ownerToken;
        owner = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QString("d-owner-mc"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); }, plain,
            [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); });
        ownerSub = owner->envelopes().listen([this](const Envelope& e) {
            if (e.event != "message.send" || !e.sender || e.sender->id == ownerId) return;
            received.push_back({QString::fromStdString(e.payload["message_id"].get<std::string>()),
                                QString::fromStdString(e.payload["message"]["body"]["fragments"][0]["text"].get<std::string>()),
                                e.chatId.value_or(QString())});
        });
        runTask(owner->connect());
        ASSERT_EQ(owner->status(), WsConnStatus::connected);
    }
    void ownerReplies(const QString& chatId, const QString& text, const QString& replyTo)
    {
        Envelope e;
        e.event = "message.send";
        e.chatId = chatId;
        e.emittedAt = clock.nowMs();
        Json context = Json::object();
        if (!replyTo.isEmpty()) context["reply"] = {{"reply_to_msg_id", replyTo.toStdString()}};
        e.payload = Json{{"message_id", ("msg-owner-" + QString::number(++ownerMessages)).toStdString()},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text.toStdString()}}})}}},
                                      {"context", context}}}};
        owner->send(e);
    }

    struct Received {
        QString messageId;
        QString text;
        QString chatId;
    };

    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin());
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    testsupport::TempDir dir;
    QString ownerToken;
    QString ownerId;
    int codesMinted = 0;
    int ownerMessages = 0;
    std::shared_ptr<Completer<void>> holdCode;
    std::shared_ptr<MachineChannelRuntime> runtime;
    MachinePlain plain;
    std::unique_ptr<WsV2Client> owner;
    Broadcast<Envelope>::Subscription ownerSub;
    std::vector<Received> received;
};

TEST_F(MachineRuntimeTest, DiscoveryFileIsPrivateAndComesBack)
{
    startRuntime();
    const QString path = runtime->discoveryPath();
    const Json discovery = readJsonFile(path);
    EXPECT_EQ(discovery["version"], 1);
    EXPECT_EQ(discovery["port"].get<int>(), int(*runtime->port()));
    EXPECT_EQ(discovery["token"].get<std::string>().size(), 43u);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    QFile::remove(path);
    clock.advance(MachineChannelRuntime::kDiscoveryRearmMs);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(path); }));
    EXPECT_EQ(readJsonFile(path), discovery);

    // Another instance took the channel over: its file stays, also through our stop.
    const Json foreign = {{"version", 1}, {"port", 1}, {"token", "someone-else"}};
    writeText(path, QByteArray::fromStdString(foreign.dump()));
    clock.advance(MachineChannelRuntime::kDiscoveryRearmMs);
    processEvents(10);
    EXPECT_EQ(readJsonFile(path), foreign);
    runTask(runtime->stop());
    EXPECT_EQ(readJsonFile(path), foreign);

    // Our own (or an unreadable) file goes with the stop.
    runTask(runtime->start());
    EXPECT_NE(readJsonFile(path)["token"], foreign["token"]);
    runTask(runtime->stop());
    EXPECT_FALSE(QFile::exists(path));
    runTask(runtime->start());
    writeText(path, "not json");
    runTask(runtime->stop());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(MachineRuntimeTest, AFailedStartIsUndoneSoTheNextOneRuns)
{
    runtime = std::make_shared<MachineChannelRuntime>(deps());
    QDir().mkpath(runtime->discoveryPath()); // a folder where the file must go
    EXPECT_THROW(runTask(runtime->start()), std::exception);
    EXPECT_FALSE(runtime->isRunning());
    QDir().rmdir(runtime->discoveryPath());
    runTask(runtime->start());
    EXPECT_TRUE(runtime->isRunning());
    EXPECT_TRUE(QFile::exists(runtime->discoveryPath()));
}

TEST_F(MachineRuntimeTest, StartRestoresTheStateFile)
{
    const QString at = QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toString(Qt::ISODateWithMs);
    const Json state = {{"version", 1},
                        {"away", "true"},
                        {"prompts_granted", true},
                        {"inbox", Json::array({{{"at", at.toStdString()}, {"text", "hello"}, {"session", "s1"}},
                                               {{"at", "garbage"}, {"text", "x"}, {"session", "s1"}},
                                               {{"at", at.toStdString()}, {"text", ""}, {"session", "s1"}}})},
                        {"projects", {{"", Json::array({{{"cwd", "/work/app"}, {"last_seen", at.toStdString()}},
                                                       {{"cwd", "/"}, {"last_seen", at.toStdString()}}})}}},
                        {"agents", {{"gone", {{"pending", Json::array()}, {"sent", Json::array()}}}}}};
    writeText(dir.file("machine_channel/state.json"), QByteArray::fromStdString(state.dump()));
    startRuntime();
    EXPECT_FALSE(runtime->away()); // the text "true" is not true
    ASSERT_EQ(runtime->inbox().items().size(), 1);
    EXPECT_EQ(runtime->inbox().items()[0].text, "hello");
    ASSERT_EQ(runtime->projects().recentFor("").size(), 1);
    EXPECT_EQ(runtime->projects().recentFor("")[0].cwd, "/work/app");

    // A change writes the state again, keeping the snapshot of a scope not active in this run.
    runtime->inbox().leaveFor("s2", "more");
    runTask(runtime->stop());
    const Json written = readJsonFile(dir.file("machine_channel/state.json"));
    EXPECT_EQ(written["prompts_granted"], true);
    EXPECT_EQ(written["inbox"].size(), 2u);
    EXPECT_TRUE(written["agents"].contains("gone"));
}

TEST_F(MachineRuntimeTest, AsksOfANewScopeShareOneIdentityAndReachTheOwner)
{
    connectOwner();
    startRuntime();
    const Json reg = call("session", {{"pid", 77}, {"cwd", "/work/app"}, {"agent", "codex"}, {"name", "Codex box"}}).json();
    const std::string sessionId = reg["session_id"].get<std::string>();

    Json ask = {{"question", "Ship it?"}, {"options", {"Yes", "No"}}, {"session_id", sessionId}, {"source", "codex"}};
    // Two requests in flight together: one activation, one account.
    const Json discovery = readJsonFile(runtime->discoveryPath());
    const quint16 port = quint16(discovery["port"].get<int>());
    const QByteArray auth = "Bearer " + QByteArray::fromStdString(discovery["token"].get<std::string>());
    QTcpSocket a;
    QTcpSocket b;
    for (QTcpSocket* s : {&a, &b}) {
        s->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(spinUntil([&] { return s->state() == QAbstractSocket::ConnectedState; }));
        const QByteArray body = QByteArray::fromStdString(ask.dump());
        s->write("POST /v1/ask HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: " + auth +
                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    QByteArray ra, rb;
    ASSERT_TRUE(spinUntil([&] {
        ra += a.readAll();
        rb += b.readAll();
        return a.state() == QAbstractSocket::UnconnectedState && b.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(ra.contains("\"ok\":true")) << ra.constData();
    EXPECT_TRUE(rb.contains("\"ok\":true")) << rb.constData();
    EXPECT_EQ(codesMinted, 1);
    const Json creds = readJsonFile(dir.file("machine_channel_creds.json"));
    EXPECT_EQ(creds["version"], 2);
    ASSERT_EQ(creds["agents"].size(), 1u);
    ASSERT_TRUE(creds["agents"].contains("codex"));
    EXPECT_FALSE(creds["agents"]["codex"].contains("access_token")); // tokens live in the secure store
    EXPECT_EQ(creds["agents"]["codex"]["nickname"], "Codex box");

    const MachineChannelCreds identity = runtime->linkOf("codex")->creds();
    EXPECT_TRUE(service.isConnected(identity.userId, deriveWsDeviceId(identity.userId, identity.ownerId, "machine-channel")));

    ASSERT_TRUE(spinUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[0].chatId, identity.conversationId);
    EXPECT_TRUE(received[0].text.startsWith("devbox is asking you: Ship it?")) << received[0].text.toStdString();
    EXPECT_TRUE(received[0].text.contains("1. Yes\n2. No"));
    EXPECT_TRUE(received[0].text.contains("codex · #" + QString::fromStdString(sessionId).left(4)));
    EXPECT_TRUE(received[0].text.contains("[halvorn:ask]"));

    // The owner quotes the first card with a free answer: it reaches the session once.
    ownerReplies(identity.conversationId, "only after the tests pass", received[0].messageId);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(QString::fromStdString(sessionId)); }));
    const Json next = call("notify", {{"text", "ok"}, {"session_id", sessionId}}).json();
    const std::string block = next.value("inbox", "");
    EXPECT_NE(block.find("— OWNER_SAID: only after the tests pass"), std::string::npos) << block;
    EXPECT_NE(block.find("ANSWER to ask "), std::string::npos);
    EXPECT_FALSE(call("notify", {{"text", "ok"}, {"session_id", sessionId}}).json().contains("inbox"));

    // The second card is the only one left open: "2." picks its second option.
    ownerReplies(identity.conversationId, QString::fromUtf8("2。"), QString());
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(QString::fromStdString(sessionId)); }));
    const std::string picked = call("fetch", {{"conversation", identity.conversationId.toStdString()},
                                              {"session_id", sessionId}})
                                   .json()
                                   .value("inbox", "");
    EXPECT_NE(picked.find("OWNER_PICKED option 2: No"), std::string::npos) << picked;
}

TEST_F(MachineRuntimeTest, StoredScopesActivateWithoutACode)
{
    startRuntime();
    call("notify", {{"text", "hello"}});
    EXPECT_EQ(codesMinted, 1);
    runTask(runtime->stop());
    runtime = std::make_shared<MachineChannelRuntime>(deps());
    runTask(runtime->start());
    EXPECT_TRUE(runtime->linkOf(""));
    EXPECT_EQ(codesMinted, 1);
    const Json token = call("token", Json::object()).json();
    EXPECT_EQ(token["ok"], true);
    EXPECT_EQ(QString::fromStdString(token["token"].get<std::string>()), runtime->linkOf("")->accessToken());
    EXPECT_EQ(token["api_base"], (fake.origin() + "/v1").toStdString());
    EXPECT_EQ(token["media_upload"], (fake.origin() + "/media/upload").toStdString());
    const std::string empty = call("fetch", {{"conversation", "cnv_none"}}).json().value("messages", "");
    EXPECT_EQ(empty.rfind("EMPTY: nothing retained for cnv_none.", 0), 0u);
}

TEST_F(MachineRuntimeTest, AnActivationStillRunningAtStopRecordsNothing)
{
    startRuntime();
    holdCode = std::make_shared<Completer<void>>();
    bool finished = false;
    std::exception_ptr failure;
    auto attempt = [](std::shared_ptr<MachineChannelRuntime> r, bool* done, std::exception_ptr* error) -> Task<void> {
        try {
            co_await r->ensureActivated("late");
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    };
    auto task = attempt(runtime, &finished, &failure);
    processEvents(5);
    runTask(runtime->stop());
    holdCode->complete();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(failure);
    EXPECT_FALSE(readJsonFile(dir.file("machine_channel_creds.json")).is_object() &&
                 readJsonFile(dir.file("machine_channel_creds.json"))["agents"].contains("late"));
    EXPECT_FALSE(runtime->linkOf("late"));
}

TEST_F(MachineRuntimeTest, AwayTellsEveryOtherLiveSessionOnce)
{
    startRuntime();
    const std::string a = call("session", {{"pid", 1}, {"cwd", "/work/a"}}).json()["session_id"].get<std::string>();
    const std::string b = call("session", {{"pid", 2}, {"cwd", "/work/b"}}).json()["session_id"].get<std::string>();
    call("session", {{"pid", 3}, {"cwd", "/work/c"}, {"agent", "codex"}});
    EXPECT_EQ(call("away", {{"away", true}, {"session_id", a}}).json(),
              (Json{{"ok", true}, {"away", true}, {"sessions_told", 2}}));
    EXPECT_EQ(call("away", {{"away", true}, {"session_id", a}}).json()["sessions_told"], 0);
    EXPECT_FALSE(runtime->inbox().hasFor(QString::fromStdString(a)));
    const std::string toldB = call("token", {{"session_id", b}}).json().value("inbox", "");
    EXPECT_NE(toldB.find("Your partner has stepped away from this computer."), std::string::npos);
    EXPECT_EQ(readJsonFile(dir.file("machine_channel/state.json"))["away"], true);
}

TEST_F(MachineRuntimeTest, RemotePromptsOffMutesTheVerbsButNotAway)
{
    startRuntime();
    call("notify", {{"text", "first"}});
    runTask(runtime->saveSettings("- remote-prompts: off\n", ""));
    const std::string muted = "CHANNEL_MUTED: your partner turned remote prompts off for this computer";
    for (const auto& [verb, body] : std::vector<std::pair<QByteArray, Json>>{
             {"ask", {{"question", "q"}}}, {"notify", {{"text", "t"}}}, {"token", Json::object()},
             {"fetch", {{"conversation", "cnv_1"}}}}) {
        const Json reply = call(verb, body).json();
        EXPECT_EQ(reply["ok"], false) << verb.constData();
        EXPECT_EQ(reply.value("blocked", "").rfind(muted, 0), 0u) << verb.constData();
    }
    EXPECT_EQ(call("away", {{"away", true}}).json()["ok"], true);
}

TEST_F(MachineRuntimeTest, TheShimRunsUnderTheMcpSdkAndCarriesAnAskAndItsAnswer)
{
    const QString node = QStandardPaths::findExecutable("node");
    const QString sdk = QStringLiteral(MACHINE_CHANNEL_SDK_DIR);
    if (node.isEmpty() || !QFileInfo::exists(sdk + "/@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    const std::optional<MachineChannelPaths> paths = installMachineChannelAssets(dir.path());
    ASSERT_TRUE(paths);
    connectOwner();
    startRuntime();
    testsupport::TempDir clientDir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(MACHINE_CHANNEL_TEST_DIR) + "/shim_client.mjs", clientDir.file("client.mjs")));
    ASSERT_TRUE(QFile::link(sdk, clientDir.file("node_modules")));
    QProcess client;
    client.setProgram(node);
    client.setArguments({clientDir.file("client.mjs"), paths->shim, runtime->discoveryPath()});
    client.setWorkingDirectory(clientDir.path());
    client.start();
    ASSERT_TRUE(client.waitForStarted());
    QList<Json> steps;
    QByteArray pending;
    auto readSteps = [&] {
        pending += client.readAllStandardOutput();
        while (pending.contains('\n')) {
            const int at = pending.indexOf('\n');
            steps.append(json::tryParse(pending.left(at).toStdString()).value_or(Json()));
            pending.remove(0, at + 1);
        }
    };
    ASSERT_TRUE(spinUntil([&] { readSteps(); return steps.size() >= 2; }, 60'000)) << client.readAllStandardError().constData();
    QStringList names;
    for (const Json& n : steps[0]["names"]) names << QString::fromStdString(n.get<std::string>());
    for (const char* tool : {"ask", "notify", "token", "request_prompts", "submit_prompts"}) EXPECT_TRUE(names.contains(tool)) << tool;
    EXPECT_EQ(steps[1]["isError"], false) << steps[1].dump();

    // The card reaches the owner; the owner quotes it with the second option.
    ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
    EXPECT_TRUE(received[0].text.contains("Deploy now?"));
    ASSERT_EQ(runtime->presence().sessions().size(), 1u);
    const QString sessionId = runtime->presence().sessions()[0].id;
    const MachineChannelCreds identity = runtime->linkOf("codex")->creds();
    EXPECT_EQ(identity.nickname, "Codex box");
    ownerReplies(identity.conversationId, "Later", received[0].messageId);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(sessionId); }));
    client.write("next\n");
    ASSERT_TRUE(spinUntil([&] { readSteps(); return steps.size() >= 3; }, 60'000)) << client.readAllStandardError().constData();
    const Json content = steps[2]["content"];
    ASSERT_EQ(content.size(), 2u) << steps[2].dump();
    const std::string inbox = content[1]["text"].get<std::string>();
    EXPECT_EQ(inbox.rfind("OWNER_INBOX", 0), 0u);
    EXPECT_NE(inbox.find("OWNER_PICKED option 2: Later"), std::string::npos) << inbox;
    client.waitForFinished(10'000);
}

TEST(MachineAssets, InstallsTheFourFilesAndDropsTheOldCommand)
{
    testsupport::TempDir dir;
    QDir().mkpath(dir.file("halvorn-commands"));
    writeText(dir.file("halvorn-commands/report.md"), "old");
    writeText(dir.file("halvorn-commands/mine.md"), "keep");
    const std::optional<MachineChannelPaths> paths = installMachineChannelAssets(dir.path());
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->shim, dir.file("halvorn-shim.mjs"));
    for (const QString& f : {paths->shim, paths->skill, paths->mountingGuide, paths->commandsFolder + "/afk.md"})
        EXPECT_GT(QFileInfo(f).size(), 100) << f.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("halvorn-commands/report.md")));
    EXPECT_TRUE(QFile::exists(dir.file("halvorn-commands/mine.md")));
    writeText(paths->shim, "changed");
    ASSERT_TRUE(installMachineChannelAssets(dir.path()));
    EXPECT_GT(QFileInfo(paths->shim).size(), 100);

    const QString install = machineChannelInstallText(*paths);
    const QStringList lines = install.split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[4], "3. Add an MCP stdio server named \"halvorn\" to your user-level config: run `node " + paths->shim +
                            " --agent <your-label> --name \"<name>\"`, with a per-call timeout of 14400000 ms.");
    EXPECT_EQ(lines[8], "");
    const QStringList separate = machineChannelSeparateAgentText(*paths).split('\n');
    EXPECT_TRUE(separate[0].contains("SEPARATE agent"));
    EXPECT_EQ(separate[4], lines[4]);
    const QStringList service = machineChannelServiceInstallText(*paths).split('\n');
    ASSERT_EQ(service.size(), 19);
    EXPECT_EQ(service[9], "6. Add an MCP stdio server named \"halvorn\" to your user-level config: run `node " + paths->shim +
                              " --agent <your-label> --name \"<name>\" --serve \"<workdir>\" --run \"<one-turn command>\"`, "
                              "with a per-call timeout of 14400000 ms.");

    // A folder that cannot be written yields none.
    writeText(dir.file("blocked"), "a file");
    EXPECT_FALSE(installMachineChannelAssets(dir.file("blocked")));
}

TEST_F(MachineRuntimeTest, AwayReportsComeEachIntervalWithTheActiveSessions)
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    connectOwner();
    startRuntime();
    call("notify", {{"text", "hello"}});
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::UTC);
    auto stamp = [&](int minutes) { return t0.addSecs(minutes * 60).toString(Qt::ISODateWithMs).toStdString(); };
    auto line = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };
    writeText(dir.file(".claude/projects/-work-api/sa.jsonl"),
              line({{"type", "custom-title"}, {"customTitle", "API work"}}) + "\n" +
                  line({{"timestamp", stamp(5)}, {"message", {{"usage", {{"input_tokens", 100}, {"output_tokens", 1500}}}}}}) + "\n" +
                  line({{"timestamp", stamp(25)}, {"message", {{"usage", {{"input_tokens", 2000}, {"output_tokens", 500}}}}}}));
    writeText(dir.file(".claude/projects/-work-web/sb.jsonl"),
              line({{"timestamp", stamp(1)}, {"message", {{"usage", {{"output_tokens", 10}}}}}}));
    const std::string a = call("session", {{"pid", 1}, {"cwd", "/work/api"}, {"host_session_id", "sa"}}).json()["session_id"];
    call("session", {{"pid", 2}, {"cwd", "/work/web"}, {"host_session_id", "sb"}});
    EXPECT_EQ(call("away", {{"away", true}, {"session_id", a}}).json()["sessions_told"], 1);

    // Each step waits until the timers armed by it are gone again: a heartbeat ping's pong comes
    // over a real socket, and moving on before it arrived would drop the link as dead.
    const int idleTimers = clock.pendingTimers();
    auto advance = [&](int64_t ms) {
        for (int64_t done = 0; done < ms; done += 5'000) {
            clock.advance(std::min<int64_t>(5'000, ms - done));
            ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() <= idleTimers; }));
        }
    };
    advance(20 * 60'000);
    for (const PresentSession& s : runtime->presence().sessions()) runtime->presence().touch(s.id);
    advance(10 * 60'000 - 5'000);
    processEvents(10);
    EXPECT_EQ(received.size(), 1u); // nothing before one interval
    advance(5'000);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].text, "1 sessions running on this computer:\n\n"
                                "· api · 20m in · 2 turns · output 2.0k (~100/min) · context 2.0k");
    qputenv("HOME", oldHome);
}

TEST_F(MachineRuntimeTest, ARefreshWhoseSaveFailsKeepsTheNewTokens)
{
    const MachineChannelCreds creds = runTask(createMachineIdentity(api, deps().mintConnectCode, "Refresher"));
    EXPECT_FALSE(creds.accessToken.isEmpty());
    std::vector<MachineChannelCreds> saves;
    int failures = 1;
    auto link = std::make_shared<MachineChannelLink>(
        api, creds,
        [&](MachineChannelCreds fresh) -> Task<void> {
            saves.push_back(fresh);
            if (failures-- > 0) throw std::runtime_error("disk full");
            co_return;
        },
        nullptr);
    runTask(link->refreshTokens());
    ASSERT_EQ(saves.size(), 2u); // the save is tried again
    EXPECT_NE(link->accessToken(), creds.accessToken);
    EXPECT_EQ(link->accessToken(), saves[1].accessToken);
    EXPECT_EQ(link->creds().refreshToken, saves[1].refreshToken);
    // The rotated refresh token is the one in use: a second refresh succeeds.
    runTask(link->refreshTokens());
    EXPECT_EQ(saves.size(), 3u);
}

TEST(MachineLink, SendingWithoutAConnectionFails)
{
    auto link = std::make_shared<MachineChannelLink>(nullptr, MachineChannelCreds{"agt_1", "u1", "o1", "cnv_1"}, nullptr,
                                                     nullptr);
    try {
        runTask(link->sendText("hi"));
        FAIL() << "sent without a connection";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "machine channel is not connected");
    }
}

TEST(MachineTokenExpiry, ReadsTheExpOfAJwtOnly)
{
    const QByteArray claims = QByteArray(R"({"sub":"u","exp":1700003600})").toBase64(QByteArray::Base64UrlEncoding |
                                                                                        QByteArray::OmitTrailingEquals);
    const std::optional<QDateTime> at = machineTokenExpiry("hdr." + QString::fromLatin1(claims) + ".sig");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->toUTC().toString(Qt::ISODate), "2023-11-14T23:13:20Z");
    EXPECT_FALSE(machineTokenExpiry("opaque-token"));
    EXPECT_FALSE(machineTokenExpiry("a.%%%.c"));
}

} // namespace
