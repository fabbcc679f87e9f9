// The machine channel runtime against the local chat service on loopback: start and stop with
// the discovery file, its reclaim on virtual time, restoring state, activating scope identities
// with the owner's connect codes, asks reaching the owner as cards and answers coming back
// through the session's inbox.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/core/models/agent_ask.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_assets.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_send.h"
#include "app/core/db/app_database.h"
#include "platform/http/http_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/logic/machine_channel/machine_channel_http_fixture.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <array>

using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Encryption is off for the owner's client, so the fixture can read and write message fragments as
// plain text.
class MachinePlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// A file that is absent or does not parse gives a null value. A check that some key is missing
// therefore also passes when there is no file, so tests that need the file must check something in
// it as well.
Json readJsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return json::tryParse(f.readAll().toStdString()).value_or(Json());
}

// Creates the parent folders first. The assertion returns from this helper only: a failed open
// marks the test as failed, but the caller carries on.
void writeText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Joins three parties in one process: the chat service on loopback, the runtime under test, and
// the owner's own client. A test speaks to the runtime as a local session through `call`, and to
// the owner's side through `ownerReplies` and `received`. Timers follow the virtual clock while
// sockets need real time, so a step is usually an advance of the clock followed by a spin. Files
// under `dir` and secrets in `secure` outlast a runtime, so a second one built from deps() finds
// what the first stored.
class MachineRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The code must be requested before it can be looked up for the verification. The
        // resulting token is what the connect codes are minted with later, so no scope can
        // activate without this login.
        post("/auth/sms/send", {{"phone", "+15550100031"}});
        const Json session = post("/auth/sms/verify", {{"phone", "+15550100031"},
                                                       {"code", service.lastCode("+15550100031")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
    }
    void TearDown() override
    {
        // The runtime stops while the service and the owner are still there to talk to; the
        // owner's connection closes next, and the last events run before the members are
        // destroyed.
        if (runtime) runTask(runtime->stop());
        if (owner) owner->close();
        processEvents();
    }

    // Unwraps the service's envelope and returns its "data" value, or null when the answer is not
    // JSON. Without a token no Authorization header is sent, as the login calls need.
    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }

    // The lambdas capture the fixture, so a runtime built from them must not run after it. Tests
    // change single fields of the returned value before they construct their runtime.
    MachineChannelRuntimeDeps deps()
    {
        MachineChannelRuntimeDeps d;
        d.supportDir = dir.path();
        d.secure = secure;
        d.api = api;
        d.mintConnectCode = [this]() -> Task<QString> {
            // Counted before any wait, so the number shows how many activations asked for a code,
            // including one parked on `holdCode`.
            ++codesMinted;
            if (holdCode) co_await holdCode->future();
            const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
            co_return QString::fromStdString(code.value("code", ""));
        };
        d.defaultName = [] { return QString("devbox"); };
        // Session process ids in these tests are invented, such as 77 or 1. A real lookup would
        // find them gone, so every process is reported as running unless a test replaces this.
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
    // Reads port and token from the discovery file on each call, as a local client would, so calls
    // after a restart reach the new server without further care. The runtime must be running, or
    // there is no usable file to read.
    machinetest::RawAnswer call(const QByteArray& verb, const Json& body)
    {
        const Json discovery = readJsonFile(runtime->discoveryPath());
        return machinetest::post(quint16(discovery["port"].get<int>()), "/v1/" + verb,
                                 "Bearer " + QByteArray::fromStdString(discovery["token"].get<std::string>()),
                                 QByteArray::fromStdString(body.dump()));
    }
    // Signs the owner in on a socket of their own and collects in `received` what others send to
    // them. Tests connect the owner before starting the runtime, so the first card or greeting is
    // not sent while nobody listens.
    void connectOwner()
    {
        const QString token = ownerToken;
        owner = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QString("d-owner-mc"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); }, plain,
            [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); });
        ownerSub = owner->envelopes().listen([this](const Envelope& e) {
            // The owner's own messages are left out, so an index into `received` counts only what
            // the channel sent.
            if (e.event != "message.send" || !e.sender || e.sender->id == ownerId) return;
            const Json message = e.payload.value("message", Json::object());
            const Json fragments = message.value("body", Json::object()).value("fragments", Json::array());
            QString firstText;
            // Just the first text fragment is kept as `text`; a message made of a file alone has
            // an empty one. Tests that care about mentions or files look at `fragments`.
            for (const Json& f : fragments)
                if (f.value("kind", "") == "text") {
                    firstText = QString::fromStdString(f.value("text", ""));
                    break;
                }
            received.push_back({QString::fromStdString(e.payload["message_id"].get<std::string>()), firstText,
                                e.chatId.value_or(QString()), fragments});
        });
        runTask(owner->connect());
        ASSERT_EQ(owner->status(), WsConnStatus::connected);
    }
    // Sends a message as the owner. With `replyTo` the message quotes an earlier one through
    // context.reply; with an empty `replyTo` the context stays an empty object and the runtime has
    // to place the text by itself. Ids run "msg-owner-1", "msg-owner-2" and so on, which lets a
    // test recognise them.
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
        Json fragments;
    };

    // The order of these members matters: the clock exists before the scope that installs it, and
    // the fake service before the chat service, the HTTP client and the API, whose initialisers
    // take it or its address.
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

// Follows the file that tells local clients the port and token: its access rights, its return
// after deletion, and the difference between the runtime's own file and one written by another
// instance.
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
    // The whole content is compared: the restored file names the same port and token, so a client
    // that read the earlier one can go on using it.
    EXPECT_EQ(readJsonFile(path), discovery);

    // Another instance took the channel over: its file stays, also through our stop.
    const Json foreign = {{"version", 1}, {"port", 1}, {"token", "someone-else"}};
    writeText(path, QByteArray::fromStdString(foreign.dump()));
    clock.advance(MachineChannelRuntime::kDiscoveryRearmMs);
    // That nothing happens cannot be waited for, so the due rewrite gets some rounds of events in
    // which it would have shown itself.
    processEvents(10);
    EXPECT_EQ(readJsonFile(path), foreign);
    runTask(runtime->stop());
    EXPECT_EQ(readJsonFile(path), foreign);

    // Our own (or an unreadable) file goes with the stop.
    runTask(runtime->start());
    // A start claims the channel and replaces the foreign file, although the periodic check and
    // the stop both left it alone.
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
    // The folder in the way makes writing the discovery file fail. The same object is started
    // again below, so anything left over from this attempt, such as a set running flag, would
    // spoil the second start.
    EXPECT_THROW(runTask(runtime->start()), std::exception);
    EXPECT_FALSE(runtime->isRunning());
    QDir().rmdir(runtime->discoveryPath());
    runTask(runtime->start());
    EXPECT_TRUE(runtime->isRunning());
    EXPECT_TRUE(QFile::exists(runtime->discoveryPath()));
}

// The stored state mixes good and bad entries. Of three inbox items one survives, as the others
// have an unreadable time or no text; of two projects "/" is dropped and "/work/app" kept. One bad
// entry must not cost the rest.
TEST_F(MachineRuntimeTest, StartRestoresTheStateFile)
{
    // Taken from the virtual clock, so the entries are new from the runtime's point of view
    // whatever the real date is.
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
    // The stop must leave the change on disk; the file is read right after it. The two inbox items
    // are the restored "hello" and the added "more".
    runTask(runtime->stop());
    const Json written = readJsonFile(dir.file("machine_channel/state.json"));
    EXPECT_EQ(written["prompts_granted"], true);
    EXPECT_EQ(written["inbox"].size(), 2u);
    EXPECT_TRUE(written["agents"].contains("gone"));
}

// Covers one ask from the request to the answer: a first use creates the scope's identity, the
// card goes to the owner, and the owner's words come back in the reply to some later call of the
// session.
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
    // Plain sockets instead of `call`, which would wait for the first answer before the second
    // request went out. Both requests must be under way while the scope has no identity yet.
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
    // One code for two requests: the second joined the activation already running. Two codes would
    // mean two agent accounts for the same scope.
    EXPECT_EQ(codesMinted, 1);
    const Json creds = readJsonFile(dir.file("machine_channel_creds.json"));
    EXPECT_EQ(creds["version"], 2);
    ASSERT_EQ(creds["agents"].size(), 1u);
    ASSERT_TRUE(creds["agents"].contains("codex"));
    EXPECT_FALSE(creds["agents"]["codex"].contains("access_token")); // tokens live in the secure store
    EXPECT_EQ(creds["agents"]["codex"]["nickname"], "Codex box");

    const MachineChannelCreds identity = runtime->linkOf("codex")->creds();
    // The device id is derived from the identity's user and owner ids, so the test can work out
    // which connection the service should see.
    EXPECT_TRUE(service.isConnected(identity.userId, deriveWsDeviceId(identity.userId, identity.ownerId, "machine-channel")));

    // Cards reach the owner over a socket of their own and may arrive after the HTTP answers,
    // hence the wait.
    ASSERT_TRUE(spinUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received[0].chatId, identity.conversationId);
    EXPECT_TRUE(received[0].text.startsWith("devbox is asking you: Ship it?")) << received[0].text.toStdString();
    EXPECT_TRUE(received[0].text.contains("1. Yes\n2. No"));
    EXPECT_TRUE(received[0].text.contains("codex · #" + QString::fromStdString(sessionId).left(4)));
    EXPECT_TRUE(received[0].text.contains("[halvorn:ask]"));

    // The owner quotes the first card with a free answer: it reaches the session once.
    ownerReplies(identity.conversationId, "only after the tests pass", received[0].messageId);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(QString::fromStdString(sessionId)); }));
    // Pending inbox text rides on the answer to any call that names the session, here an unrelated
    // notify. Delivery empties it: the same call repeated below carries no "inbox" key at all.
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

// A second runtime on the same folder and secure store brings the scope's link back at start. The
// mint count stays at 1, so the identity was restored and not created again.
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
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "begins with". The same idiom is used for the other messages checked below.
    EXPECT_EQ(empty.rfind("EMPTY: nothing retained for cnv_none.", 0), 0u);
}

// Messages that arrive through another part of the app are handed to the runtime. It keeps them
// only for a conversation that belongs to one of its scopes, and a later fetch returns them with
// sender and text; the foreign conversation still reads as empty.
TEST_F(MachineRuntimeTest, WhatALocalAgentReceivesInAScopesConversationIsKeptForItsSessions)
{
    startRuntime();
    call("notify", {{"text", "hello"}});
    const QString conversation = runtime->linkOf("")->creds().conversationId;
    runtime->retainInbound(conversation, "msg_1", "Ada", "deploy after lunch");
    runtime->retainInbound("cnv_elsewhere", "msg_2", "Ben", "not for this channel");
    const std::string kept = call("fetch", {{"conversation", conversation.toStdString()}}).json().value("messages", "");
    EXPECT_NE(kept.find("Ada"), std::string::npos) << kept;
    EXPECT_NE(kept.find("deploy after lunch"), std::string::npos) << kept;
    const std::string none = call("fetch", {{"conversation", "cnv_elsewhere"}}).json().value("messages", "");
    EXPECT_EQ(none.rfind("EMPTY: nothing retained for cnv_elsewhere.", 0), 0u) << "no scope owns that conversation";
}

// Parks an activation where it waits for its connect code, stops the runtime, and only then lets
// the code arrive. The attempt must end in an exception, with no link and no stored credentials,
// or the stopped runtime would gain an identity behind its own back.
TEST_F(MachineRuntimeTest, AnActivationStillRunningAtStopRecordsNothing)
{
    startRuntime();
    holdCode = std::make_shared<Completer<void>>();
    bool finished = false;
    std::exception_ptr failure;
    // Works on parameters instead of captures, so its frame holds its own share of the runtime
    // across the stop. The exception is caught and handed out because the task is never awaited.
    auto attempt = [](std::shared_ptr<MachineChannelRuntime> r, bool* done, std::exception_ptr* error) -> Task<void> {
        try {
            co_await r->ensureActivated("late");
        } catch (...) {
            *error = std::current_exception();
        }
        *done = true;
    };
    auto task = attempt(runtime, &finished, &failure);
    // Gives the activation time to reach the held code; stopping earlier would test a start that
    // had not begun.
    processEvents(5);
    runTask(runtime->stop());
    holdCode->complete();
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(failure);
    // The credentials file may not exist at all at this point, which is as good as one without the
    // scope.
    EXPECT_FALSE(readJsonFile(dir.file("machine_channel_creds.json")).is_object() &&
                 readJsonFile(dir.file("machine_channel_creds.json"))["agents"].contains("late"));
    EXPECT_FALSE(runtime->linkOf("late"));
}

// Three sessions are live and the first one declares the owner away, so two are told, the one of
// another scope included. Saying it again changes nothing and tells nobody. The session that spoke
// gets no note about its own news.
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
    // Read while the runtime is still running: the away state is on disk without waiting for a
    // stop.
    EXPECT_EQ(readJsonFile(dir.file("machine_channel/state.json"))["away"], true);
}

TEST_F(MachineRuntimeTest, RemotePromptsOffMutesTheVerbsButNotAway)
{
    startRuntime();
    // Activates the scope first, so the refusals below come from the setting and not from a
    // missing identity.
    call("notify", {{"text", "first"}});
    runTask(runtime->saveSettings("- remote-prompts: off\n", ""));
    const std::string muted = "CHANNEL_MUTED: your partner turned remote prompts off for this computer";
    // Each verb gets an otherwise acceptable body and still comes back with ok false and the
    // reason under "blocked". Away is not muted and answers as usual.
    for (const auto& [verb, body] : std::vector<std::pair<QByteArray, Json>>{
             {"ask", {{"question", "q"}}}, {"notify", {{"text", "t"}}}, {"token", Json::object()},
             {"fetch", {{"conversation", "cnv_1"}}}}) {
        const Json reply = call(verb, body).json();
        EXPECT_EQ(reply["ok"], false) << verb.constData();
        EXPECT_EQ(reply.value("blocked", "").rfind(muted, 0), 0u) << verb.constData();
    }
    EXPECT_EQ(call("away", {{"away", true}}).json()["ok"], true);
}

// Runs the installed shim as a real Node process behind an MCP client script. The script prints
// one JSON line per step: the tool names, the result of its ask, and, once told to go on, the
// result of a further call.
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
    // Node looks for an ES module's packages from the folder of the importing file, so the script
    // is copied next to a link named node_modules that leads to the SDK.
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
    // Output arrives in pieces that need not end at a line. Complete lines become steps and the
    // rest waits in `pending`: after `{"a":1}\n{"b"` one step is added and `{"b"` is kept for the
    // next read.
    auto readSteps = [&] {
        pending += client.readAllStandardOutput();
        while (pending.contains('\n')) {
            const int at = pending.indexOf('\n');
            steps.append(json::tryParse(pending.left(at).toStdString()).value_or(Json()));
            pending.remove(0, at + 1);
        }
    };
    // Starting Node and its modules takes real time, which the virtual clock cannot shorten, so
    // this wait is allowed up to 60 seconds.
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
    // The owner answers with the option's words instead of its number; the session is still told
    // "option 2".
    ownerReplies(identity.conversationId, "Later", received[0].messageId);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(sessionId); }));
    // The script waits for this line before its next call. Sending it only after the answer has
    // reached the inbox makes sure that call can bring the answer along.
    client.write("next\n");
    ASSERT_TRUE(spinUntil([&] { readSteps(); return steps.size() >= 3; }, 60'000)) << client.readAllStandardError().constData();
    const Json content = steps[2]["content"];
    // The second content part is the inbox, attached behind the call's own result.
    ASSERT_EQ(content.size(), 2u) << steps[2].dump();
    const std::string inbox = content[1]["text"].get<std::string>();
    EXPECT_EQ(inbox.rfind("OWNER_INBOX", 0), 0u);
    EXPECT_NE(inbox.find("OWNER_PICKED option 2: Later"), std::string::npos) << inbox;
    client.waitForFinished(10'000);
}

// Installing writes the shim, the skill, the guide and a command, and deletes the outdated
// report.md from the commands folder. The owner's own mine.md beside it must survive, so the
// folder cannot simply be emptied.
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
    // The replacement is 7 bytes long, so a size above 100 afterwards shows that a second install
    // writes over a changed file.
    writeText(paths->shim, "changed");
    ASSERT_TRUE(installMachineChannelAssets(dir.path()));
    EXPECT_GT(QFileInfo(paths->shim).size(), 100);

    const QString install = machineChannelInstallText(*paths);
    const QStringList lines = install.split('\n');
    // Positions are pinned because the texts are numbered steps for an agent to follow; an added
    // or lost line shows up here. The timeout in them, 14,400,000 ms, is 4 hours: a call may have
    // to wait that long for a person.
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

// Two sessions have transcripts on disk, and after 30 minutes away the owner gets one summary
// computed from them. The test needs exact virtual minutes, while heartbeats of the live link
// still travel over real sockets in between.
TEST_F(MachineRuntimeTest, AwayReportsComeEachIntervalWithTheActiveSessions)
{
    // The transcripts written below lie under .claude/projects of this temporary home. The
    // variable belongs to the whole process, so the old value is put back at the end.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", dir.path().toUtf8());
    connectOwner();
    startRuntime();
    call("notify", {{"text", "hello"}});
    ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::UTC);
    // Transcript times are minutes after t0 on the virtual clock, so they line up with the
    // interval measured below.
    auto stamp = [&](int minutes) { return t0.addSecs(minutes * 60).toString(Qt::ISODateWithMs).toStdString(); };
    auto line = [](const Json& j) { return QByteArray::fromStdString(j.dump()); };
    // The folder name is the working folder with dashes for slashes, and the file name is the host
    // session id. Two turns are recorded: 100 tokens in and 1500 out at minute 5, 2000 in and 500
    // out at minute 25.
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
    processEvents(3);
    const int settling = clock.pendingTimers();
    spinUntil([&] { return clock.pendingTimers() < settling; }, 2'000); // the first ping's pong, if one is out
    // The count of timers that are always pending, taken once any ping under way has been
    // answered. `advance` uses it to tell when the connection is quiet again.
    const int idleTimers = clock.pendingTimers();
    // Moves time in steps of at most 5 seconds and lets the sockets catch up after each: 12
    // seconds would run as 5, 5 and 2. One large jump would fire heartbeat deadlines before a
    // reply could arrive.
    auto advance = [&](int64_t ms) {
        for (int64_t done = 0; done < ms; done += 5'000) {
            clock.advance(std::min<int64_t>(5'000, ms - done));
            processEvents(3);
            ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() <= idleTimers; }));
        }
    };
    // The steps add up to one interval: 20 minutes, then 10 minutes less 5 seconds with still only
    // the first message received, then the last 5 seconds that make it 30.
    advance(20 * 60'000);
    for (const PresentSession& s : runtime->presence().sessions()) runtime->presence().touch(s.id);
    advance(10 * 60'000 - 5'000);
    processEvents(10);
    EXPECT_EQ(received.size(), 1u); // nothing before one interval
    advance(5'000);
    ASSERT_TRUE(spinUntil([&] { return received.size() == 2; }));
    // Output is 1500 + 500 = 2.0k, and over 20 minutes that is about 100 a minute. Context is the
    // last turn's input, 2000, not the sum of 2100. The session is named after its folder and not
    // by its custom title; the one in /work/web, with a single turn at minute 1, is not listed.
    EXPECT_EQ(received[1].text, "1 sessions running on this computer:\n\n"
                                "· api · 20m in · 2 turns · output 2.0k (~100/min) · context 2.0k");
    qputenv("HOME", oldHome);
}

// A refresh replaces the refresh token, so when saving fails the link must keep the new pair in
// memory and try the save again. Falling back to the old tokens would leave it with a pair that is
// no longer current.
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
            // `failures` starts at 1: the first save throws, the second finds 0 and succeeds, and
            // later ones go on below zero without throwing.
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
    // Two saves from the first refresh and one from the second, which had nothing to repeat.
    EXPECT_EQ(saves.size(), 3u);
}

// The link is built without an API and without callbacks, so the send must fail on the missing
// connection before it needs any of them. The exact text is checked because it can end up in front
// of a user.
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

// The expiry is read from the middle part alone: "hdr" and "sig" are no valid header or signature
// and are not looked at. 1700003600 is 23:13:20 UTC on 14 November 2023. A token without three
// parts, or with a middle that does not decode, has no known expiry.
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

namespace {

// An unreadable file gives an empty string, so a failed export or mirror shows up as missing text
// in the caller's check.
QString textOfFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Adds what the pipe tests share: registering a session from a process id and a folder, and
// finding and answering the newest card the owner has received.
class MachineRuntimePipesTest : public MachineRuntimeTest {
protected:
    std::string registerSession(int pid, const QString& cwd)
    {
        return call("session", {{"pid", pid}, {"cwd", cwd.toStdString()}}).json()["session_id"].get<std::string>();
    }
    void answerLastCardOf(const QString& conversation, const QString& answer, const QString& cardText)
    {
        // The result of the wait is not used; the assertion below looks again and, on failure,
        // names the text that was expected.
        spinUntil([&] { return lastCard() && lastCard()->text.contains(cardText); });
        const std::optional<Received> card = lastCard();
        ASSERT_TRUE(card && card->text.contains(cardText)) << cardText.toStdString();
        ownerReplies(conversation, answer, card->messageId);
    }
    // The newest card the owner received, with its message id.
    std::optional<Received> lastCard(size_t from = 0)
    {
        // Walks from the newest message back to index `from` and skips those that are no card. A
        // caller passes an earlier size of `received` to see only cards that came after it. `i`
        // stays one above the index, so the unsigned counter cannot fall below zero.
        for (size_t i = received.size(); i > from; --i)
            if (parseAskCard(received[i - 1].text)) return received[i - 1];
        return std::nullopt;
    }
};

// The creation of a pipe waits for the owner's answer, so it runs beside the test and leaves its
// outcome in a variable. "Always allow" is remembered for the scope: the next two pipes need no
// card, and the fourth asks again because of the limit.
TEST_F(MachineRuntimePipesTest, CreationAsksAndAlwaysAllowSetsThePolicyBeforeTheMint)
{
    connectOwner();
    startRuntime();
    const QString s = QString::fromStdString(registerSession(70, "/work/app"));
    runTask(runtime->ensureActivated(""));
    const MachineChannelCreds main = runtime->linkOf("")->creds();

    std::optional<PipeCreateOutcome> outcome;
    auto create = [](std::shared_ptr<MachineChannelRuntime> r, QString s, std::optional<PipeCreateOutcome>* out) -> Task<void> {
        *out = co_await r->createPipe("", s);
    };
    auto creating = create(runtime, s, &outcome);
    ASSERT_TRUE(spinUntil([&] { return lastCard().has_value(); }));
    const Received card = *lastCard();
    EXPECT_TRUE(card.text.contains("Wants to create a pipe (Pipe A): one new contact in your address book")) << card.text.toStdString();
    EXPECT_TRUE(card.text.contains("1. Allow once\n2. Always allow\n3. Deny"));
    // 600 seconds, the same ten minutes after which an unanswered request expires.
    EXPECT_EQ(parseAskCard(card.text)->marker.ttl, std::chrono::seconds(600));
    ownerReplies(main.conversationId, "2", card.messageId);
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    ASSERT_EQ(outcome->result, PipeCreateResult::created) << outcome->detail.toStdString();
    EXPECT_EQ(outcome->pipe->label, "A");
    // The policy must reach the settings file as well as the running settings, as the file is what
    // the owner can read and edit.
    EXPECT_TRUE(textOfFile(runtime->settingsFileOf("")).contains("- pipe-create: allow"));
    EXPECT_FALSE(runtime->settingsOf("").pipeCreateAsk);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(s); }));
    // Besides the returned outcome, the session that asked gets a note in its inbox, so it learns
    // the result without waiting on a call.
    EXPECT_EQ(runtime->inbox().items().back().text, "PIPE_CREATED: \"Pipe A\" is ready.");
    const Json pipes = readJsonFile(dir.file("machine_channel_pipes.json"));
    EXPECT_EQ(pipes["pipes"][outcome->pipe->creds.agentId.toStdString()]["label"], "A");

    // Allowed and under the limit of 3: B and C come without a card; a fourth asks again.
    const size_t cardsBefore = received.size();
    EXPECT_EQ(runTask(runtime->createPipe("", s)).result, PipeCreateResult::created);
    EXPECT_EQ(runTask(runtime->createPipe("", s)).result, PipeCreateResult::created);
    processEvents(10);
    EXPECT_FALSE(lastCard(cardsBefore));
    outcome.reset();
    auto again = create(runtime, s, &outcome);
    ASSERT_TRUE(spinUntil([&] { return lastCard(cardsBefore).has_value(); }));
    EXPECT_TRUE(lastCard(cardsBefore)->text.contains("Wants to create a pipe (Pipe D). 3 already exist, past the keep limit of 3"));
    // Words that match no option count as a refusal and are passed on to the session. The pipe
    // count below stays at 3.
    ownerReplies(main.conversationId, "not today", lastCard(cardsBefore)->messageId);
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->result, PipeCreateResult::denied);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().items().back().text.startsWith("PIPE_DENIED"); }));
    EXPECT_EQ(runtime->inbox().items().back().text,
              "PIPE_DENIED: your partner declined creating \"Pipe D\" and said: not today");
    EXPECT_EQ(runTask(runtime->pipesOf("")).size(), 3);
}

// No owner is connected, so nobody can answer. One millisecond before the patience ends the
// request is still open, and the next millisecond expires it. The session is told expressly that
// silence is no consent.
TEST_F(MachineRuntimePipesTest, AnUnansweredCardExpiresAfterTenMinutes)
{
    startRuntime();
    const QString s = QString::fromStdString(registerSession(71, "/work/app"));
    std::optional<PipeCreateOutcome> outcome;
    auto create = [](std::shared_ptr<MachineChannelRuntime> r, QString s, std::optional<PipeCreateOutcome>* out) -> Task<void> {
        *out = co_await r->createPipe("", s);
    };
    auto creating = create(runtime, s, &outcome);
    // The scope has no controller until its activation has got far enough, so that is tested
    // before the controller is asked for a pending card.
    ASSERT_TRUE(spinUntil([&] { return runtime->controllerOf("") && runtime->controllerOf("")->hasPending(); }));
    clock.advance(MachineChannelRuntime::kPipeCardPatienceMs - 1);
    processEvents(5);
    EXPECT_FALSE(outcome);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->result, PipeCreateResult::expired);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(s); }));
    EXPECT_EQ(runtime->inbox().items().back().text,
              "PIPE_EXPIRED: the request to create \"Pipe A\" got no answer. Never treat silence as consent.");
}

// Pipe A is free and comes first, but B carried /work/app before. Going away from a session in
// that folder must therefore bind B, and coming back must release it while B still remembers the
// folder.
TEST_F(MachineRuntimePipesTest, AwayTakesThePipeOfTheFolderAndComingBackReleasesIt)
{
    connectOwner();
    startRuntime();
    runTask(runtime->ensureActivated(""));
    runTask(runtime->setSetting("", "pipe-create", "allow"));
    const PipeCreateOutcome a = runTask(runtime->createPipe("", ""));
    const PipeCreateOutcome b = runTask(runtime->createPipe("", ""));
    ASSERT_TRUE(a.pipe && b.pipe);
    const std::string web = registerSession(80, "/work/web");
    const std::string app = registerSession(81, "/work/app");
    // B last carried /work/app.
    ASSERT_TRUE(runTask(runtime->bindPipe(b.pipe->creds.agentId, QString::fromStdString(app))));
    runTask(runtime->unbindPipe(b.pipe->creds.agentId));
    runTask(runtime->unbindPipe(b.pipe->creds.agentId)); // idle already: posts nothing
    processEvents(10);
    // Counts the release notes in one conversation. Releasing an idle line must post nothing, so
    // after two unbinds the count is exactly 1, and it becomes 2 only when the owner comes back.
    const auto released = [&](const QString& conversation) {
        return std::count_if(received.begin(), received.end(), [&](const Received& r) {
            return r.chatId == conversation && r.text == "—— line released, back to idle ——";
        });
    };
    ASSERT_TRUE(spinUntil([&] { return released(b.pipe->creds.conversationId) == 1; }));

    // The line's note comes on the back of the away reply itself.
    const Json stepped = call("away", {{"away", true}, {"session_id", app}}).json();
    EXPECT_EQ(stepped["ok"], true);
    const std::string told = stepped.value("inbox", "");
    const QList<MachinePipe> pipes = runTask(runtime->pipesOf(""));
    ASSERT_EQ(pipes.size(), 2);
    EXPECT_EQ(pipes[0].boundSessionId, "");
    EXPECT_EQ(pipes[1].boundSessionId, QString::fromStdString(app));
    EXPECT_NE(told.find("Pipe \"Pipe B\" is now this session's line in Halvorn"), std::string::npos) << told;
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(received.begin(), received.end(), [&](const Received& r) {
            return r.chatId == b.pipe->creds.conversationId && r.text == "—— connected: app ——";
        });
    }));

    EXPECT_EQ(call("away", {{"away", false}}).json()["ok"], true);
    for (const MachinePipe& p : runTask(runtime->pipesOf(""))) EXPECT_EQ(p.boundSessionId, "");
    // The folder stays on the pipe after the release; it is what leads the same line to the same
    // project next time.
    EXPECT_EQ(runTask(runtime->pipesOf(""))[1].affinityCwd, "/work/app");
    ASSERT_TRUE(spinUntil([&] { return released(b.pipe->creds.conversationId) == 2; }));
    EXPECT_EQ(released(a.pipe->creds.conversationId), 0);
    (void)web;
}

// Walks through a pipe's dialogue, where each owner message answers the question before it: which
// session, which project, what to do. The started session is not known yet, so the pipe holds a
// claim on the folder until a session registers there.
TEST_F(MachineRuntimePipesTest, APipeStartsASessionInAProjectAndTheFirstToRegisterThereIsBound)
{
    connectOwner();
    MachineChannelRuntimeDeps d = deps();
    std::vector<QString> spawned;
    // The lookup and the spawn are replaced, so no program is started; the test only sees the
    // folder and the arguments it would have been started with.
    d.wake.resolveExecutable = []() -> Task<std::optional<QString>> { co_return QString("/opt/claude"); };
    d.wake.spawn = [&spawned](WakeSpawnRequest r, std::function<void(int)>) -> Task<bool> {
        spawned.push_back(r.cwd + " " + r.arguments.join(' '));
        co_return true;
    };
    runtime = std::make_shared<MachineChannelRuntime>(d);
    runTask(runtime->start());
    runTask(runtime->ensureActivated(""));
    runTask(runtime->setSetting("", "pipe-create", "allow"));
    const PipeCreateOutcome a = runTask(runtime->createPipe("", ""));
    ASSERT_TRUE(a.pipe);
    const QString pipeConversation = a.pipe->creds.conversationId;
    const QString project = dir.file("proj");
    QDir().mkpath(project);
    registerSession(120, project);

    // Looks through all messages of the pipe's conversation, old ones too, so the text waited for
    // must belong to one step of the dialogue only.
    const auto waitFor = [&](const QString& text) {
        return spinUntil([&] {
            return std::any_of(received.begin(), received.end(), [&](const Received& r) {
                return r.chatId == pipeConversation && r.text.contains(text);
            });
        });
    };
    ownerReplies(pipeConversation, "hello", QString());
    ASSERT_TRUE(waitFor("Which session should this line carry?"));
    // "proj" is the session registered above, so "2" asks for a new one. In the next question "1"
    // is the project folder known from that same session.
    EXPECT_TRUE(lastCard()->text.contains("1. proj\n2. Start new\n3. Not now")) << lastCard()->text.toStdString();
    ownerReplies(pipeConversation, "2", QString());
    ASSERT_TRUE(waitFor("In which project?"));
    ownerReplies(pipeConversation, "1", QString());
    ASSERT_TRUE(waitFor("Okay — just say what to do"));
    ownerReplies(pipeConversation, "run the tests", QString());
    ASSERT_TRUE(waitFor("Started in \"proj\""));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0], project + " -p --allowedTools mcp__halvorn__ask,mcp__halvorn__notify");

    // Another folder does not take the claim; the first session in the project does.
    registerSession(121, dir.file("elsewhere"));
    const QString started = QString::fromStdString(registerSession(122, project));
    ASSERT_TRUE(spinUntil([&] { return runTask(runtime->pipesOf(""))[0].boundSessionId == started; }));
    // The claim is spent: a later session in the project stays unbound.
    const QString later = QString::fromStdString(registerSession(123, project));
    processEvents(20);
    EXPECT_EQ(runTask(runtime->pipesOf(""))[0].boundSessionId, started);
    (void)later;
}

// Starts from the scope's own conversation instead of a pipe: the owner's question brings up a
// message for the known project, and quoting that message with a task starts a session there.
TEST_F(MachineRuntimePipesTest, AQuotedProjectStartsASessionThereAndItsLineIsOffered)
{
    connectOwner();
    MachineChannelRuntimeDeps d = deps();
    // Process 130 is reported as gone, so its folder remains known as a project while no live
    // session is left to take the owner's words.
    d.isRunning = [](QString pid) -> Task<bool> { co_return pid != "130"; };
    std::vector<QString> spawned;
    d.wake.resolveExecutable = []() -> Task<std::optional<QString>> { co_return QString("/opt/claude"); };
    d.wake.spawn = [&spawned](WakeSpawnRequest r, std::function<void(int)>) -> Task<bool> {
        spawned.push_back(r.cwd + " | " + r.stdinText);
        co_return true;
    };
    runtime = std::make_shared<MachineChannelRuntime>(d);
    runTask(runtime->start());
    const QString project = dir.file("proj");
    QDir().mkpath(project);
    registerSession(130, project); // remembered as a project, its process gone
    call("notify", {{"text", "hello"}});
    const QString conversation = runtime->linkOf("")->creds().conversationId;
    // Returns the id of the newest message in the scope's conversation that starts with the text,
    // or an empty id when the wait runs out. Callers check for empty, because quoting an empty id
    // would send a plain message instead.
    const auto messageWith = [&](const QString& text) {
        QString id;
        spinUntil([&] {
            for (const Received& r : received)
                if (r.chatId == conversation && r.text.startsWith(text)) id = r.messageId;
            return !id.isEmpty();
        });
        return id;
    };
    ownerReplies(conversation, "what is going on?", QString());
    const QString anchor = messageWith("proj\n" + project);
    ASSERT_FALSE(anchor.isEmpty());
    ownerReplies(conversation, "write the docs", anchor);
    ASSERT_FALSE(messageWith("Started a new session in \"proj\"").isEmpty());
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_NE(spawned[0].indexOf(project + " | Your partner started this new session"), -1);
    // The task travels in the new process's standard input as a list item behind the introduction,
    // not on its command line.
    EXPECT_NE(spawned[0].indexOf("- write the docs"), -1);

    // The new session registers in that folder: a line of its own is offered.
    const std::string fresh = registerSession(131, project);
    answerLastCardOf(conversation, "1", "Set up a line for this new proj session?");
    ASSERT_FALSE(messageWith("Line open: Pipe A now carries proj").isEmpty());
    EXPECT_EQ(runTask(runtime->pipesOf(""))[0].boundSessionId, QString::fromStdString(fresh));
    // Accepting the line also switches the owner to away, though nobody called the away verb.
    EXPECT_TRUE(runtime->away());
}

// The scope still has to ask before it creates pipes, and it has none. Going away must then
// neither post a card nor create one: the request came from a session stepping back, not from the
// owner asking for a line.
TEST_F(MachineRuntimePipesTest, AwayInAScopeWithoutPipesThatAsksCreatesNothing)
{
    startRuntime();
    const std::string s = registerSession(90, "/work/app");
    call("notify", {{"text", "hello"}});
    EXPECT_EQ(call("away", {{"away", true}, {"session_id", s}}).json()["ok"], true);
    processEvents(10);
    EXPECT_FALSE(runtime->controllerOf("")->hasPending());
    EXPECT_TRUE(runTask(runtime->pipesOf("")).isEmpty());
    EXPECT_FALSE(runTask(runtime->bindPipe("agt_missing", QString::fromStdString(s))));
}

// Deleting a scope has to remove every trace of its identity: the link, the settings file, the
// entry in the credentials file and both tokens in the secure store. The next verb then activates
// the scope from nothing, with a second code and another agent id.
TEST_F(MachineRuntimePipesTest, DeletingAScopeForgetsItsIdentityAndTheNextVerbMintsANewOne)
{
    startRuntime();
    call("notify", {{"text", "hello"}});
    const MachineChannelCreds first = runtime->linkOf("")->creds();
    const QString settings = runtime->settingsFileOf("");
    ASSERT_TRUE(QFile::exists(settings));
    EXPECT_TRUE(runTask(secure->read(MachineChannelStore::accessKeyFor(first.agentId))).has_value());
    runTask(runtime->deleteAgent(""));
    EXPECT_FALSE(runtime->linkOf(""));
    EXPECT_FALSE(QFile::exists(settings));
    EXPECT_FALSE(readJsonFile(dir.file("machine_channel_creds.json"))["agents"].contains(""));
    EXPECT_FALSE(runTask(secure->read(MachineChannelStore::accessKeyFor(first.agentId))).has_value());
    EXPECT_FALSE(runTask(secure->read(MachineChannelStore::refreshKeyFor(first.agentId))).has_value());

    call("notify", {{"text", "again"}});
    EXPECT_EQ(codesMinted, 2);
    EXPECT_NE(runtime->linkOf("")->creds().agentId, first.agentId);

    // A scope that was never activated: the file is still rewritten.
    runTask(runtime->deleteAgent("never"));
    // Deleting an unknown scope leaves the entry of the main scope in place.
    EXPECT_TRUE(readJsonFile(dir.file("machine_channel_creds.json"))["agents"].contains(""));
}

// Stands in for the owner's side of the app: conversation titles, the message database, and the
// list of prompts with a way to write them. Only "cnv_known" has a title, and its "-->" tests
// whether a title can end an HTML comment early.
class MachineRuntimeAssetsTest : public MachineRuntimePipesTest {
protected:
    void startWithAssets(bool greeted = true)
    {
        // Already greeted: no greeting card races the cards under test.
        if (greeted) prefs->setBool("machine_channel_greeted", true);
        MachineChannelRuntimeDeps d = deps();
        d.prefs = prefs;
        d.ownerAssets.conversationTitle = [this](QString conversation) -> Task<std::optional<QString>> {
            ++titleLookups;
            if (conversation == "cnv_known") co_return QString("Build --> notes");
            co_return std::nullopt;
        };
        d.ownerAssets.database = [this]() -> std::shared_ptr<Database> { return db; };
        // The list is read through a pointer at the time of the call, so tests may fill `assets`
        // after the runtime has started.
        QList<OwnerPromptAsset>* listed = &assets;
        d.ownerAssets.listPromptAssets = [listed]() -> Task<QList<OwnerPromptAsset>> {
            const QList<OwnerPromptAsset> copy = *listed;
            co_return copy;
        };
        d.ownerAssets.writePrompt = [this](OwnerPromptKind kind, QString id, QString text) -> Task<void> {
            writes.push_back(ownerPromptKindName(kind) + "/" + id + "=" + text);
            // The write also changes the listed body, so a later listing shows the approved text
            // as the real service would.
            for (OwnerPromptAsset& a : assets)
                if (a.kind == kind && a.id == id) a.body = text;
            co_return;
        };
        runtime = std::make_shared<MachineChannelRuntime>(d);
        runTask(runtime->start());
    }
    // Quotes the newest card containing `cardText` in the main scope's conversation and returns
    // the card's text, or an empty string after recording a failure when no such card came.
    QString answerLastCard(const QString& answer, const QString& cardText = {})
    {
        // The card reaches the owner's connection a little after it was posted.
        spinUntil([&] { return lastCard() && lastCard()->text.contains(cardText); });
        const std::optional<Received> card = lastCard();
        EXPECT_TRUE(card && card->text.contains(cardText)) << cardText.toStdString();
        if (!card) return {};
        ownerReplies(runtime->linkOf("")->creds().conversationId, answer, card->messageId);
        return card->text;
    }
    // Reads the inbox without taking anything out. An older note with the same prefix would
    // satisfy the wait at once, so the tests use a prefix that has not appeared yet.
    QString waitInbox(const QString& session, const QString& prefix)
    {
        QString found;
        spinUntil([&] {
            for (const MachineInboxItem& i : runtime->inbox().items())
                if (i.session == session && i.text.startsWith(prefix)) found = i.text;
            return !found.isEmpty();
        });
        return found;
    }

    testsupport::TempDir prefsDir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(prefsDir.file("prefs.ini"));
    std::shared_ptr<AppDatabase> db = AppDatabase::forUser("owner", dir.path());
    int titleLookups = 0;
    QList<OwnerPromptAsset> assets;
    std::vector<QString> writes;
};

// Goes through the three ends of an export request, allowed, refused and unanswered. The number of
// files at the end shows that only the allowed one wrote anything.
TEST_F(MachineRuntimeAssetsTest, ATranscriptIsExportedOnlyAfterTheOwnerAllowsIt)
{
    connectOwner();
    startWithAssets();
    const std::string s = registerSession(100, "/work/app");
    // An id with nothing after its prefix, one that would leave the target folder, and one of the
    // wrong kind. The id becomes part of a file name, so all are refused before the title is even
    // looked up, as the zero count below shows.
    for (const char* bad : {"cnv_", "cnv_../x", "usr_1"}) {
        const auto answer = call("transcript", {{"conversation", bad}, {"session_id", s}});
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_NE(answer.body.indexOf("conversation must be a cnv_"), -1) << bad;
    }
    EXPECT_EQ(titleLookups, 0);
    const auto unknown = call("transcript", {{"conversation", "cnv_nobody"}, {"session_id", s}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_NE(unknown.body.indexOf("unknown conversation"), -1);

    // Sent one second before the virtual present, so it falls within the two days asked for.
    runTask(db->execute("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, body_json) "
                        "VALUES ('m1', 'cnv_known', 'usr_ann', 'Ann', ?, ?)",
                        {SqlValue(int64_t(clock.nowMs() - 1000)),
                         SqlValue(QString(R"([{"kind":"text","text":"ship it"}])"))}));
    const Json asked = call("transcript", {{"conversation", "cnv_known"}, {"days", 2}, {"session_id", s}}).json();
    EXPECT_EQ(asked["ok"], true);
    EXPECT_EQ(asked.value("message", "").rfind("ASKED: an approval card for reading \"Build --> notes\" (last 2 days)", 0), 0u);
    ASSERT_TRUE(spinUntil([&] { return lastCard().has_value(); }));
    EXPECT_TRUE(lastCard()->text.contains("Wants to read the last 2 days of “Build --> notes”"));
    // 7200 seconds is two hours, far longer than for a pipe card.
    EXPECT_EQ(parseAskCard(lastCard()->text)->marker.ttl, std::chrono::seconds(7200));
    answerLastCard("1", "Wants to read the last 2 days");
    const QString done = waitInbox(QString::fromStdString(s), "TRANSCRIPT EXPORTED:");
    ASSERT_FALSE(done.isEmpty());
    // The path is cut out of the note between " are at " and " — read that file", the same way a
    // session has to find it.
    const QString path = done.section(" are at ", 1).section(" — read that file", 0, 0);
    EXPECT_TRUE(path.startsWith(dir.file("orchestration/transcripts/cnv_known-")));
    const QString text = textOfFile(path);
    // The title itself contains "-->", yet the file holds the mark once, so the title's own was
    // changed and cannot close the header comment early.
    EXPECT_EQ(text.count("-->"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("] Ann: ship it\n"));
    EXPECT_FALSE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));

    // A refusal with words exports nothing.
    const size_t before = received.size();
    call("transcript", {{"conversation", "cnv_known"}, {"session_id", s}});
    ASSERT_TRUE(spinUntil([&] { return lastCard(before).has_value(); }));
    answerLastCard("not this one");
    EXPECT_EQ(waitInbox(QString::fromStdString(s), "DENIED:"),
              "DENIED: your partner declined the transcript export for \"Build --> notes\". They said: \"not this one\". "
              "Do not retry the same request; adjust or move on.");
    call("transcript", {{"conversation", "cnv_known"}, {"session_id", s}});
    ASSERT_TRUE(spinUntil([&] { return runtime->controllerOf("")->hasPending(); }));
    // The whole patience passes at once and the request ends without an answer, which exports
    // nothing.
    clock.advance(MachineChannelRuntime::kTranscriptCardPatienceMs);
    EXPECT_FALSE(waitInbox(QString::fromStdString(s), "NO_ANSWER: your transcript request").isEmpty());
    EXPECT_EQ(QDir(dir.file("orchestration/transcripts")).entryList(QDir::Files).size(), 1);
}

// Prompts are mirrored as files, edited by a session and sent back as change cards. The session
// can also edit the manifest, so what gets written must be decided by the file's place and the
// service's list, never by what the manifest claims.
TEST_F(MachineRuntimeAssetsTest, ApprovedPromptChangesWriteTheServicesAssetNotTheManifests)
{
    connectOwner();
    startWithAssets();
    const std::string s = registerSession(101, "/work/app");
    const QString session = QString::fromStdString(s);
    // Two agents, a group the owner may not change, and an id that would climb out of the mirror
    // folder. The last is skipped, which leaves the 2 behaviors and 1 group of the message below.
    assets = {{OwnerPromptKind::agentBehavior, "agt_1", "Helper -->> one", "Be kind.", false},
              {OwnerPromptKind::agentBehavior, "agt_2", "Other", "Be brief.", false},
              {OwnerPromptKind::groupDescription, "cnv_g1", "Their group", "Welcome.", true},
              {OwnerPromptKind::agentBehavior, "../escape", "Bad id", "x", false}};
    // Nothing has been mirrored yet, so there is nothing to compare edits with and the submission
    // is refused.
    EXPECT_EQ(call("prompts/submit", {{"session_id", s}}).status, 400);
    EXPECT_EQ(call("prompts", {{"session_id", s}}).json()["ok"], true);
    answerLastCard("1", "Wants to view your prompts");
    const QString granted = waitInbox(session, "GRANTED — PROMPTS MIRRORED: 2 agent behavior(s) and 1 group description(s)");
    ASSERT_FALSE(granted.isEmpty());
    const QString root = dir.file("orchestration");
    const QString helper = root + "/agents/agt_1.md";
    ASSERT_TRUE(QFile::exists(helper));
    // The place where "agents/../escape.md" would have landed.
    EXPECT_FALSE(QFile::exists(root + "/escape.md"));
    // A title with "-->>" still reads back as the unedited body.
    EXPECT_EQ(parseMirrorBody(textOfFile(helper)), "Be kind.");
    EXPECT_EQ(textOfFile(helper).count("-->"), 1);

    // The session edits agt_1 and the read-only group, and points agt_1's manifest entry at agt_2.
    writeText(helper, textOfFile(helper).replace("Be kind.", "Be kind.\nAnd thorough.").toUtf8());
    writeText(root + "/groups/cnv_g1.md", (textOfFile(root + "/groups/cnv_g1.md") + "Hacked.").toUtf8());
    Json manifest = readJsonFile(root + "/mirror-manifest.json");
    manifest["files"]["agents/agt_1.md"]["id"] = "agt_2";
    // An invented entry pointing outside the mirror folder; the submission below must still make
    // exactly one card.
    manifest["files"]["../../outside.md"] = {{"kind", "agentBehavior"}, {"id", "agt_2"}, {"title", "x"}, {"baseline", ""}};
    writeText(root + "/mirror-manifest.json", QByteArray::fromStdString(manifest.dump()));

    const Json submitted = call("prompts/submit", {{"session_id", s}}).json();
    const std::string message = submitted.value("message", "");
    EXPECT_EQ(message.rfind("SUBMITTED: 1 change card(s) — \"Helper -->> one\"", 0), 0u) << message;
    EXPECT_NE(message.find("\"Their group\" (read-only: not your partner's group)"), std::string::npos) << message;
    ASSERT_TRUE(spinUntil([&] { return lastCard().has_value() && lastCard()->text.contains("Apply the change above"); }));
    // The full change is sent as a message of its own with before and after text; the card that
    // follows only asks whether to apply it.
    bool sawDiff = false;
    for (const Received& r : received)
        if (r.text.startsWith("Wants to change the prompt of “Helper -->> one”:") && r.text.contains("Before:\nBe kind.") &&
            r.text.contains("After:\nBe kind.\nAnd thorough."))
            sawDiff = true;
    EXPECT_TRUE(sawDiff);
    answerLastCard("1", "Apply the change above");
    EXPECT_FALSE(waitInbox(session, "APPLIED: your partner approved the change to \"Helper -->> one\"").isEmpty());
    ASSERT_EQ(writes.size(), 1u);
    // The write goes to agt_1, whose file was edited, although the manifest entry named agt_2.
    EXPECT_EQ(writes[0], "agentBehavior/agt_1=Be kind.\nAnd thorough.");
    // The baseline moves on to the approved text; with the old one the file would still look like
    // an unsubmitted edit.
    EXPECT_EQ(readJsonFile(root + "/mirror-manifest.json")["files"]["agents/agt_1.md"]["baseline"], "Be kind.\nAnd thorough.");

    // Mirroring again keeps the edited group file and lists it as skipped.
    const std::string again = call("prompts", {{"session_id", s}}).json().value("message", "");
    EXPECT_NE(again.find("Skipped 1 file(s) holding your unsubmitted edits: groups/cnv_g1.md."), std::string::npos) << again;
}

// Two things that should happen once per scope: the greeting, which a restart must not repeat, and
// the offer of a dedicated line, which the owner can decline for good. Both are remembered in the
// preferences and not in the runtime.
TEST_F(MachineRuntimeAssetsTest, AScopeIsGreetedOnceAndQuotingTwiceWhileAwaySuggestsALine)
{
    connectOwner();
    startWithAssets(/*greeted=*/false);
    const std::string s = registerSession(102, "/work/app");
    call("notify", {{"text", "build started"}, {"session_id", s}});
    ASSERT_TRUE(spinUntil([&] { return prefs->getBool("machine_channel_greeted").value_or(false); }));
    ASSERT_TRUE(spinUntil([&] { return runtime->controllerOf("")->greetingOpen(); }));
    runTask(runtime->stop());
    runTask(runtime->start());
    call("notify", {{"text", "again"}});
    processEvents(20);
    const auto greetings = [&] {
        return std::count_if(received.begin(), received.end(),
                             [](const Received& r) { return r.text.startsWith("This computer is connected."); });
    };
    ASSERT_TRUE(spinUntil([&] { return greetings() == 1; }));

    const QString conversation = runtime->linkOf("")->creds().conversationId;
    call("away", {{"away", true}});
    const std::string s2 = registerSession(103, "/work/app");
    call("notify", {{"text", "step one"}, {"session_id", s2}});
    QString notice;
    ASSERT_TRUE(spinUntil([&] {
        for (const Received& r : received)
            if (r.text.startsWith("step one")) notice = r.messageId;
        return !notice.isEmpty();
    }));
    ownerReplies(conversation, "keep going", notice);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(QString::fromStdString(s2)); }));
    processEvents(10);
    // One quoted message is not yet a habit, so no card is open; the second quote to the same
    // session brings the offer.
    EXPECT_FALSE(runtime->controllerOf("")->hasPending());
    ownerReplies(conversation, "and the docs", notice);
    answerLastCard("2", "You keep quoting to reach app — open a dedicated line for it?");
    ASSERT_TRUE(spinUntil([&] { return prefs->getBool("machine_channel_pipe_prompt_declined").value_or(false); }));
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(received.begin(), received.end(),
                           [](const Received& r) { return r.text.startsWith("OK — I won't bring it up again."); });
    }));
    EXPECT_EQ(greetings(), 1);

    // Deleting the scope forgets both flags.
    runTask(runtime->deleteAgent(""));
    // has_value is checked, not the value: the keys are gone and not merely set to false, so a new
    // identity would be greeted again.
    EXPECT_FALSE(prefs->getBool("machine_channel_greeted").has_value());
    EXPECT_FALSE(prefs->getBool("machine_channel_pipe_prompt_declined").has_value());
}

// First the requests that must be refused, then one with text, a mention and three files. Text and
// mention travel with the first file, and each further file is a message of its own.
TEST_F(MachineRuntimePipesTest, SendUploadsEveryFileFirstAndSendsOneMessagePerFile)
{
    connectOwner();
    startRuntime();
    const std::string s = registerSession(110, "/work/app");
    testsupport::TempDir files;
    QStringList paths;
    // An image, a text file and a name without an extension, so the last one has to fall back to
    // the general type application/octet-stream.
    for (const char* name : {"a.png", "b.txt", "c"}) {
        QFile f(files.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("content of ") + name);
        paths << files.file(name);
    }
    const Json list = Json::array({paths[0].toStdString(), paths[1].toStdString(), paths[2].toStdString()});
    const Json mention = Json::array({{{"user_id", "all"}, {"display", "everyone"}}});

    struct Case {
        const char* name;
        Json body;
        const char* error;
    };
    Json ten = Json::array();
    // None of these files exists, yet the expected error is about their number: the count is
    // checked before the disk is touched.
    for (int i = 0; i < 10; ++i) ten.push_back("/nowhere/" + std::to_string(i));
    const std::vector<Case> refused{
        {"nothing", Json::object(), "give text, files, mentions, or any mix"},
        {"ten files", {{"files", ten}}, "at most 9 files per send"},
        {"bare name", {{"files", {"a.png"}}}, "file paths must be absolute (got"},
        {"missing", {{"files", {"/nowhere/x.png"}}}, "file not found: /nowhere/x.png"},
        {"mention name", {{"text", "hi"}, {"mentions", {{{"user_id", "Ann"}, {"display", "Ann"}}}}}, "mention user_id must be a usr_"},
        {"mention shape", {{"mentions", "Ann"}}, "mentions must be a list"},
        {"recipient", {{"text", "hi"}, {"to", "Ann"}}, "recipient must be a cnv_… conversation id or usr_… user id"},
    };
    for (const Case& c : refused) {
        Json body = c.body;
        body["session_id"] = s;
        const auto answer = call("send", body);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_NE(answer.body.indexOf(c.error), -1) << c.name << ": " << answer.body.constData();
    }
    // The recipient has the right form and so passes the checks above; that no conversation with
    // them exists comes back as a "blocked" text instead.
    const Json stranger = call("send", {{"text", "hi"}, {"to", "usr_nobody"}, {"session_id", s}}).json();
    EXPECT_EQ(stranger.value("blocked", std::string()).rfind("SEND_FAILED: this agent account has no direct conversation with \"usr_nobody\"", 0), 0u);

    const Json sent = call("send", {{"text", "results"}, {"files", list}, {"mentions", mention}, {"session_id", s}}).json();
    EXPECT_EQ(sent.value("ok", false), true) << sent.dump();
    EXPECT_EQ(sent.value("sent", 0), 3) << sent.dump();
    const QString conversation = runtime->linkOf("")->creds().conversationId;
    ASSERT_TRUE(spinUntil([&] { return received.size() >= 3; }));
    const Json first = received[received.size() - 3].fragments;
    ASSERT_EQ(first.size(), 3u) << first.dump();
    EXPECT_EQ(first[0].value("kind", ""), "mention") << first.dump();
    // The text follows the mention with a leading space, which keeps the two apart when they are
    // shown in one line.
    EXPECT_EQ(first[1].value("text", ""), " results") << first.dump();
    EXPECT_EQ(first[2].value("name", ""), "a.png") << first.dump();
    EXPECT_EQ(first[2].value("mime", ""), "image/png") << first.dump();
    EXPECT_EQ(received[received.size() - 2].fragments.size(), 1u);
    EXPECT_EQ(received.back().fragments.at(0).value("mime", ""), "application/octet-stream") << received.back().fragments.dump();
    for (size_t i = received.size() - 3; i < received.size(); ++i) EXPECT_EQ(received[i].chatId, conversation);

    // A quote of a sent message reaches the sending session.
    ownerReplies(conversation, "thanks", received.back().messageId);
    ASSERT_TRUE(spinUntil([&] { return runtime->inbox().hasFor(QString::fromStdString(s)); }));

}

// The rules behind sending, without a runtime: the size limit, which paths count as absolute, how
// mentions lead a text, and how names and types are taken from a path.
TEST(MachineSendRules, SizesPathsAndMentionsFollowTheLimits)
{
    testsupport::TempDir dir;
    QFile exact(dir.file("exact.bin"));
    ASSERT_TRUE(exact.open(QIODevice::WriteOnly));
    // Sets the length without writing the content, which keeps a file of 104,857,600 bytes (100 ×
    // 1024 × 1024) quick to make. Exactly the limit passes, and one byte more is refused.
    ASSERT_TRUE(exact.resize(kMachineSendMaxBytes));
    exact.close();
    EXPECT_EQ(validateSendFiles({dir.file("exact.bin")}), std::nullopt);
    QFile over(dir.file("over.bin"));
    ASSERT_TRUE(over.open(QIODevice::WriteOnly));
    ASSERT_TRUE(over.resize(kMachineSendMaxBytes + 1));
    over.close();
    EXPECT_EQ(validateSendFiles({dir.file("exact.bin"), dir.file("over.bin")}),
              "file too large: " + dir.file("over.bin") + " is 104857601 bytes, the media surface caps at 104857600 (100 MiB)");
    // Both Windows and Unix forms are accepted whatever system the test runs on. "C:a" is refused,
    // as it is relative to the current folder of that drive.
    for (const auto& [path, ok] : std::vector<std::pair<QString, bool>>{
             {"/tmp/a", true}, {"C:\\a", true}, {"c:/a", true}, {"a.txt", false}, {"./a", false}, {"C:a", false}})
        EXPECT_EQ(isAbsoluteSendPath(path), ok) << path.toStdString();
    const Json everyone = Json::array({{{"user_id", "all"}, {"display", "everyone"}}});
    const auto [mentions, error] = parseSendMentions(&everyone);
    EXPECT_FALSE(error);
    const Json lead = mentionLeadFragments(
        Json::array({mentions[0], {{"kind", "mention"}, {"user_id", "usr_b"}, {"display", "B"}}}), "hello");
    // With mentions in front, the text comes last and gains a space; without any it stays as it
    // is.
    EXPECT_EQ(lead.back()["text"], " hello");
    EXPECT_EQ(mentionLeadFragments(Json::array(), "hello")[0]["text"], "hello");
    EXPECT_EQ(sendFileNameOf("C:\\work\\report.PDF"), "report.PDF");
    EXPECT_EQ(sendMimeTypeOf("report.PDF"), "application/pdf");
}

// A service waits when it is a machine-channel host for which the list shows no run command, be it
// declared without one or not declared at all, like "#3". Without a list nothing can be said, so
// the answer is no, and other kinds of service never wait.
TEST(MachineWaitingDeclaredService, OnlyMachineChannelHostsWithoutARunCommandWait)
{
    MachineServiceDeclaration withRun;
    withRun.serviceId = "machine-channel";
    withRun.runCommand = "make serve";
    MachineServiceDeclaration bare;
    bare.serviceId = "machine-channel#2";
    const MachineDeclarationList list{{"a", withRun}, {"b", bare}};
    EXPECT_FALSE(isWaitingDeclaredService("machine-channel", list));
    EXPECT_TRUE(isWaitingDeclaredService("machine-channel#2", list));
    EXPECT_TRUE(isWaitingDeclaredService("machine-channel#3", list));
    EXPECT_FALSE(isWaitingDeclaredService("machine-channel#3", std::nullopt));
    EXPECT_FALSE(isWaitingDeclaredService("openai_compatible#1", list));
}

} // namespace

namespace {

// With two files and the second upload refused, no message may go out, not even for the first
// file. Otherwise the owner would get half of what was meant to be one delivery.
TEST_F(MachineRuntimePipesTest, AFailedUploadSendsNothing)
{
    connectOwner();
    startRuntime();
    const std::string s = registerSession(111, "/work/app");
    testsupport::TempDir files;
    QStringList paths;
    for (const char* name : {"first.txt", "second.txt"}) {
        QFile f(files.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name);
        paths << files.file(name);
    }
    // The service takes the first file and refuses the second.
    int uploads = 0;
    // Replaces the service's upload route; the counter makes the first request succeed and every
    // later one fail.
    fake.route("POST", "/media/upload").handle([&uploads](const testsupport::RecordedRequest&) {
        if (++uploads == 1)
            return testsupport::FakeResponse::ok({{"url", "/files/f-1/first.txt"}, {"kind", "file"}, {"name", "first.txt"},
                                     {"mime", "text/plain"}, {"size", 9}});
        return testsupport::FakeResponse::error(500, "storage is full");
    });
    const Json answer =
        call("send", {{"text", "both"}, {"files", {paths[0].toStdString(), paths[1].toStdString()}}, {"session_id", s}}).json();
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(answer.value("sent", -1), 0) << answer.dump();
    EXPECT_EQ(answer.value("blocked", std::string()).rfind("SEND_FAILED: ", 0), 0u) << answer.dump();
    // Gives a wrongly sent message time to arrive before its absence is checked.
    processEvents(20);
    EXPECT_TRUE(std::none_of(received.begin(), received.end(), [](const Received& r) { return r.text.contains("both"); }));
}

// The runtime's main-agent hooks as the provider fills them, recorded.
class MachineRuntimeMainAgentTest : public MachineRuntimePipesTest {
protected:
    // Each hook records its arguments for the tests. Once a main agent has been ensured, its
    // conversation is in the set, so the runtime's next question about that chat is answered with
    // yes; a test can also add a conversation itself.
    void startWithMainAgentHooks()
    {
        MachineChannelRuntimeDeps d = deps();
        d.prefs = prefs;
        d.onEnsureMainAgent = [this](QString scope, MachineChannelCreds creds) -> Task<void> {
            ensured.push_back(scope);
            mainConversations.insert(creds.conversationId);
            co_return;
        };
        d.isMainAgentChat = [this](QString conversationId) { return mainConversations.contains(conversationId); };
        d.onDeclareService = [this](QString scope, DeclaredServiceSpec spec, MachineChannelCreds) -> Task<DeclaredServiceOutcome> {
            // Recorded before the failure, so `declared` counts attempts and a test can wait for
            // one that is going to throw.
            declared.push_back({scope, spec.serve, spec.run});
            if (declareFails) throw std::runtime_error("disk full");
            co_return DeclaredServiceOutcome{"machine-channel#2", QString("a note")};
        };
        d.onChannelOutbound = [this](QString conversationId, QString text) -> Task<void> {
            outbound.push_back({conversationId, text});
            co_return;
        };
        d.runMainAgentTurn = [this](QString conversationId, QString text, QString messageId, std::optional<QString>,
                                    QString) -> Task<bool> {
            turns.push_back({conversationId, text, messageId});
            // Tells the runtime whether the main agent took the message. With false the runtime
            // has to answer the owner itself.
            co_return mainAgentTakes;
        };
        runtime = std::make_shared<MachineChannelRuntime>(d);
        runTask(runtime->start());
    }
    // Sends the usual registration with `extra` merged over it; a key present in both takes the
    // value from `extra`.
    Json registerWith(int pid, const Json& extra)
    {
        Json body = {{"pid", pid}, {"cwd", "/work/app"}};
        body.update(extra);
        return call("session", body).json();
    }
    long countStartingWith(const QString& prefix) const
    {
        return std::count_if(received.begin(), received.end(), [&](const Received& r) { return r.text.startsWith(prefix); });
    }

    testsupport::TempDir prefsDir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(prefsDir.file("prefs.ini"));
    std::vector<QString> ensured;
    QSet<QString> mainConversations;
    std::vector<std::array<QString, 3>> declared;
    std::vector<std::pair<QString, QString>> outbound;
    std::vector<std::array<QString, 3>> turns;
    bool declareFails = false;
    bool mainAgentTakes = true;
};

// Registering with the skill gives a scope its main agent, which introduces itself in place of the
// usual greeting card. A scope greeted earlier without one still gets the introduction, but a
// conversation that already has its main agent does not get it twice.
TEST_F(MachineRuntimeMainAgentTest, TheSkillsMainAgentIsGreetedWithItsIntroduction)
{
    connectOwner();
    startWithMainAgentHooks();
    // A first registration with the skill: the greeting waits for the main agent and introduces it.
    registerWith(120, {{"skill", true}});
    ASSERT_TRUE(spinUntil([&] { return countStartingWith("Connected — I'm this machine's main agent.") == 1; }));
    EXPECT_EQ(ensured, std::vector<QString>{""});
    EXPECT_EQ(countStartingWith("This computer is connected."), 0);
    EXPECT_TRUE(prefs->getBool("machine_channel_greeted").value_or(false));

    // A scope greeted before it had a main agent is introduced to the new one.
    prefs->setBool("machine_channel_greeted_ops", true);
    call("notify", {{"text", "ops online"}, {"agent", "ops"}});
    ASSERT_TRUE(spinUntil([&] { return countStartingWith("ops online") == 1; }));
    EXPECT_EQ(countStartingWith("Connected — I'm this machine's main agent."), 1);
    registerWith(121, {{"skill", true}, {"agent", "ops"}});
    ASSERT_TRUE(spinUntil([&] { return countStartingWith("Connected — I'm this machine's main agent.") == 2; }));
    // A skill registration whose conversation already has its main agent says nothing again.
    registerWith(122, {{"skill", true}});
    // Three calls in all, for the main scope, "ops" and the main scope again: the hook runs on
    // every skill registration, so the introduction must depend on more than that call.
    ASSERT_TRUE(spinUntil([&] { return ensured.size() == 3; }));
    processEvents(20);
    EXPECT_EQ(countStartingWith("Connected — I'm this machine's main agent."), 2);
}

// Setting up a declared service runs in the background and may outlast the registration that asked
// for it. Its outcome is kept for the scope and handed to the next one that registers.
TEST_F(MachineRuntimeMainAgentTest, ADeclarationIsReportedToTheScopesNextRegistration)
{
    startWithMainAgentHooks();
    // A relative path is refused in the same answer and never reaches the hook, as `declared`
    // shows.
    const Json relative = registerWith(130, {{"serve", "project"}});
    EXPECT_EQ(relative.value("serve_error", ""), "serve must be an absolute path, got \"project\"");
    EXPECT_TRUE(declared.empty());

    const Json first = registerWith(131, {{"serve", "/work/tool"}, {"run", " tool --turn "}});
    EXPECT_FALSE(first.contains("serve_ok")) << first.dump();
    ASSERT_TRUE(spinUntil([&] { return declared.size() == 1; }));
    // The run command was given with spaces around it and arrives trimmed.
    EXPECT_EQ(declared[0], (std::array<QString, 3>{"", "/work/tool", "tool --turn"}));
    processEvents(10);
    const Json second = registerWith(132, {{"serve", "/work/tool"}, {"run", "tool --turn"}});
    EXPECT_EQ(second.value("serve_ok", ""), "machine-channel#2") << second.dump();
    EXPECT_EQ(second.value("serve_error", ""), "a note") << second.dump();

    // The second registration declared the service again; this second attempt is the one meant to
    // fail, and the third registration reports it.
    declareFails = true;
    ASSERT_TRUE(spinUntil([&] { return declared.size() == 2; }));
    processEvents(10);
    const Json third = registerWith(133, {{"serve", "/work/tool"}});
    EXPECT_EQ(third.value("serve_error", ""), "Halvorn could not assemble the declared service: disk full") << third.dump();
    // The failed attempt adds its error but does not take away the service id of the earlier
    // success.
    EXPECT_EQ(third.value("serve_ok", ""), "machine-channel#2") << third.dump();
}

// An owner message that belongs to no session has two possible takers: the main agent, if the
// conversation has one and it accepts, and otherwise a receipt from the channel. Exactly one of
// them must answer.
TEST_F(MachineRuntimeMainAgentTest, OwnerMessagesForNoSessionBecomeTheMainAgentsTurn)
{
    connectOwner();
    // Already greeted, so no greeting card is open that could take the owner's messages as its
    // answer.
    prefs->setBool("machine_channel_greeted", true);
    startWithMainAgentHooks();
    const std::string s = registerWith(140, Json::object())["session_id"].get<std::string>();
    call("notify", {{"text", "ready"}, {"session_id", s}});
    ASSERT_TRUE(spinUntil([&] { return countStartingWith("ready") == 1; }));
    const QString conversation = runtime->linkOf("")->creds().conversationId;

    // No main agent yet: the receipt answers, and the host's connection is told it was handled.
    ownerReplies(conversation, "anyone there?", {});
    ASSERT_TRUE(spinUntil([&] { return countStartingWith("This didn't reach any session.") == 1; }));
    EXPECT_TRUE(turns.empty());
    // True tells the caller that the channel has dealt with the message; false leaves it to the
    // caller, here because no scope owns the second conversation.
    EXPECT_TRUE(runtime->routeInboundForHost(conversation, std::nullopt, "hello?"));
    EXPECT_FALSE(runtime->routeInboundForHost("cnv_elsewhere", std::nullopt, "hello?"));

    // From here on the conversation counts as having a main agent, without any registration.
    mainConversations.insert(conversation);
    ownerReplies(conversation, "what is running?", {});
    ASSERT_TRUE(spinUntil([&] { return turns.size() == 1; }));
    EXPECT_EQ(turns[0][0], conversation);
    EXPECT_EQ(turns[0][1], "what is running?");
    EXPECT_TRUE(turns[0][2].startsWith("msg-owner-")) << turns[0][2].toStdString();
    // The main agent's own connection runs the turn for what it offers.
    EXPECT_FALSE(runtime->routeInboundForHost(conversation, std::nullopt, "and now?"));
    // A main agent that does not take the message leaves the receipt to answer.
    mainAgentTakes = false;
    // Quotes an id the channel has never sent. The main agent is still offered the message, and
    // when it declines, the receipt speaks of the unknown quote instead of repeating the general
    // text, whose count stays at 1.
    ownerReplies(conversation, "still there?", "msg-never-sent");
    ASSERT_TRUE(spinUntil([&] { return turns.size() == 2 && countStartingWith("I can't place the message you quoted") == 1; }));
    EXPECT_EQ(countStartingWith("This didn't reach any session."), 1);

    // What a session sends goes into the main agent's record.
    const Json sent = call("send", {{"text", "all done"}, {"session_id", s}}).json();
    EXPECT_EQ(sent.value("sent", 0), 1) << sent.dump();
    // Only the send is recorded; the earlier notify went out before the conversation had a main
    // agent.
    ASSERT_EQ(outbound.size(), 1u);
    EXPECT_EQ(outbound[0], (std::pair<QString, QString>{conversation, "all done"}));
}

} // namespace
