// One local agent's connection against the local chat service on loopback: the agent's own
// realtime connection, the owner's messages and commands, replies, the token refresh.
#include "app/features/local_agents/logic/connection/local_agent_connection.h"

#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/services/local_agent/hermes_host.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/connection/ws_device_id.h"
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "platform/http/http_client.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"
#include "platform/prefs/preference_store.h"

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Keeps encryption off for the owner's client, so the payloads the fixture reads and writes stay
// plain JSON.
class ConnTestPlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

// A host that answers at once with what the test sets, or waits for the test to release it.
class ConnTestHost : public LocalAgentHost {
public:
    // The id must equal the binding's hostId set in SetUp, and the display name turns up in
    // replies, as in the text for a turn that cannot be interrupted.
    QString id() const override { return "stand-in"; }
    QString displayName() const override { return "Stand-in"; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready}; }
    // The request is stored before any answer is made, so a test can count runs and inspect
    // prompts even when the turn fails. Without an answer the host echoes the prompt's last line,
    // so "a\nb" gives "echo: b". Prompts often end in a note about tools, so that echo need not be
    // the owner's text, and tests that compare replies set answer.
    QCoro::Task<HostTurn> run(HostRunRequest request) const override
    {
        requests.push_back(request);
        if (answer)
            co_return answer(request);
        co_return HostTurn{.text = QString("echo: ") + request.prompt.section('\n', -1)};
    }
    std::function<HostTurn(const HostRunRequest&)> answer;
    // Mutable because run is const in the host interface but still has to leave a record.
    mutable std::vector<HostRunRequest> requests;
};

class LocalAgentConnectionTest : public ::testing::Test {
protected:
    // Each step feeds the next: the SMS code gives the owner's session, the session's token buys a
    // connect code, and the code is exchanged for the agent's ids and tokens. The binding is
    // filled but no agent runs yet, so a test can still change the host, the binding or the
    // callbacks before it calls startAgent.
    void SetUp() override
    {
        post("/auth/sms/send", {{"phone", "+15550100021"}});
        // The code is read back from the service, so the send request has to be finished before
        // this line.
        const Json session = post("/auth/sms/verify", {{"phone", "+15550100021"},
                                                       {"code", service.lastCode("+15550100021")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
        const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
        agent = runTask(api->connect(QString::fromStdString(code["code"].get<std::string>()), "stand-in"));
        binding.agentId = agent.agentId;
        binding.userId = agent.userId;
        binding.ownerId = agent.ownerId;
        binding.conversationId = agent.conversationId;
        binding.hostId = "stand-in";
        binding.workdir = dir.path();
        binding.nickname = "Helper";
        binding.accessToken = agent.accessToken;
        binding.refreshToken = agent.refreshToken;
        connectOwner();
    }
    // The connection may be null here, as some tests dispose of it and reset it themselves. It
    // goes first, while the service and clock it uses still exist; the last processEvents lets
    // queued closing work run before the members are destroyed.
    void TearDown() override
    {
        if (connection)
            runTask(connection->dispose());
        owner->close();
        processEvents();
    }

    // Unwraps the service's answer and returns its "data" member. A response that is not JSON
    // becomes a null value, so a failed call shows up at the caller's get<std::string>() rather
    // than here. An empty token sends no Authorization header, as the sign-in calls need.
    Json post(const QString& path, const Json& body, const QString& token = {})
    {
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", path, body);
        if (!token.isEmpty())
            r.headers.set("Authorization", "Bearer " + token.toUtf8());
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }

    void connectOwner()
    {
        // Copied so that the token callback, which the client may call again later, does not
        // depend on the fixture's field.
        const QString token = ownerToken;
        owner = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QString("d-owner"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); },
            plain, [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); });
        // Subscribed before connect, so nothing that arrives right after the link opens is lost.
        // Filtering by the agent's user id keeps the owner's own messages and those of other
        // members out of replies.
        ownerSub = owner->envelopes().listen([this](const Envelope& e) {
            if (e.event == "message.send" && e.sender && e.sender->id == agent.userId) {
                replies << QString::fromStdString(e.payload["message"]["body"]["fragments"][0]["text"].get<std::string>());
                // Filled in step with replies, so the same index in both lists gives a message and
                // its chat. A missing chat id is stored as an empty string to keep the two
                // aligned.
                replyChats << e.chatId.value_or(QString());
            }
            // Typing updates are recorded whoever sent them, without the sender check used for
            // messages.
            if (e.event == "typing.update")
                typing.push_back(e.payload["is_typing"].get<bool>());
        });
        runTask(owner->connect());
        ASSERT_EQ(owner->status(), WsConnStatus::connected);
    }

    // Reads the fixture's fields at the moment of the call, so hostOverride, binding,
    // startMcpServer, activityLog and runCommand must be set before it. A test that needs a second
    // connection disposes of the first one and calls this again; it then starts from the binding
    // of SetUp, not from tokens or settings the earlier connection adopted.
    void startAgent()
    {
        LocalAgentConnectionDeps deps;
        deps.host = hostOverride ? hostOverride : std::shared_ptr<const LocalAgentHost>(host);
        deps.api = api;
        deps.binding = binding;
        // Stands for saving the binding. The counter is read through the fixture, so a test can
        // make saves fail after the agent has started: with failSaves at 1 the next save throws
        // and leaves nothing in saved, and the one after it is recorded.
        deps.onBindingChanged = [this](LocalAgentBinding b) -> Task<void> {
            if (failSaves > 0) {
                --failSaves;
                throw std::runtime_error("disk full");
            }
            saved.push_back(b);
            co_return;
        };
        // One fixed id counts as another local agent; senders such as "u-sam" count as people. The
        // test of the wake limit depends on this difference.
        deps.isLocalAgentUserId = [](const QString& id) { return id == "u-peer-agent"; };
        deps.startMcpServer = startMcpServer;
        // Left unset unless the test made a log, so the other tests run without an activity log.
        if (activityLog)
            deps.activityLog = [this] { return activityLog; };
        // Setting this callback is what turns the agent into a declared service. The command is
        // copied into it and given back for whatever argument it is asked with.
        if (!runCommand.isEmpty())
            deps.declaredRunCommand = [command = runCommand](QString) -> Task<std::optional<QString>> {
                const std::optional<QString> answer(command);
                co_return answer;
            };
        connection = std::make_shared<LocalAgentConnection>(deps);
        runTask(connection->connect());
        // Tests send as soon as this returns, so it waits for the link to be up and does not take
        // the end of connect as proof. An ASSERT here leaves only this helper; the test body goes
        // on after the failure.
        ASSERT_TRUE(spinUntil([&] { return connection->isRealtimeConnected(); }));
    }

    // The agent on the Codex host, found on PATH (the stand-in's folder first).
    void startAgentOnCodex()
    {
        CodexHost::clearExecutableCache();
        hostOverride = std::make_shared<const CodexHost>(
            std::make_shared<HostExecutableStore>(std::make_shared<PreferenceStore>(codexPrefs.file("prefs.ini"))));
        startAgent();
    }

    // The application's latest answer to the stand-in's requests of that id.
    static Json answerTo(const local_agent_testing::StandInAgent& codex, int id)
    {
        // A message without "method" is a response, and the last one with the id wins. That
        // matters because tests reuse an id over several turns: after an accept and then a decline
        // for 901, this gives the decline. Null when no answer came.
        Json answer;
        for (const Json& m : codex.received())
            if (!m.contains("method") && m.value("id", -1) == id) answer = m;
        return answer;
    }

    // The stand-in Codex's next turn: the lines sent first, one request of the application
    // (answered before the turn goes on), then the agent's message and the turn's end.
    static void scriptTurnAsking(local_agent_testing::StandInAgent& codex, Json first, int id, const QString& method,
                                 const Json& params, const std::string& said)
    {
        // Order matters: the lines in first, such as the item a request refers to, come before the
        // request, and the agent's message and the turn's end come after it. The message is sent
        // whatever the application answered, so its text marks that the turn is over, not that the
        // action was allowed.
        Json after = std::move(first);
        after.push_back(Json{{"request", Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", params}}}});
        const Json message{{"id", "m"}, {"type", "agentMessage"}, {"text", said}};
        after.push_back(Json{{"send", Json{{"jsonrpc", "2.0"}, {"method", "item/completed"}, {"params", Json{{"item", message}}}}}});
        const Json end{{"id", "turn-1"}, {"status", "completed"}};
        after.push_back(Json{{"send", Json{{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", Json{{"turn", end}}}}}});
        Json turn;
        // The turn id in the start result is the one the completion names. The script replaces the
        // previous one, so call this before the owner's message that starts the turn.
        turn["methods"]["turn/start"] = Json{{"result", Json{{"turn", Json{{"id", "turn-1"}}}}}, {"after", after}};
        codex.script("appserver", QByteArray::fromStdString(turn.dump()));
    }

    // Goes through the real service, so the agent gets it over its own link. It returns without
    // waiting; callers wait for replies or requests. Give every new message a new id, since an id
    // already seen is dropped as a redelivery.
    void ownerSays(const QString& text, const QString& messageId)
    {
        Envelope e;
        e.event = "message.send";
        e.chatId = agent.conversationId;
        e.emittedAt = clock.nowMs();
        e.payload = Json{{"message_id", messageId.toStdString()},
                         {"message_mode", "normal"},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text.toStdString()}}})}}}}}};
        owner->send(e);
    }

    // Like ownerSays, but for a chosen chat and with mentions. The array holds user ids, or "all";
    // an empty array makes a message addressed to nobody.
    void ownerSaysIn(const QString& chatId, const QString& text, const QString& messageId, const Json& mentions)
    {
        Envelope e;
        e.event = "message.send";
        e.chatId = chatId;
        e.emittedAt = clock.nowMs();
        e.payload = Json{{"message_id", messageId.toStdString()},
                         {"message_mode", "normal"},
                         {"message",
                          {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text.toStdString()}}})}}},
                           {"context", {{"mentions", mentions}}}}}};
        owner->send(e);
    }

    QString createGroup()
    {
        // A group at the service with the owner as its creator and the agent as the one invited
        // member, for tests whose messages or settings must pass through the service.
        const Json made = post("/conversations",
                               {{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({agent.userId.toStdString()})}},
                               ownerToken);
        return QString::fromStdString(made["conversation"]["id"].get<std::string>());
    }

    // An event as the agent's connection would receive it.
    void deliver(const QString& event, const QString& chatId, const QString& chatType, const QString& senderId,
                 Json payload)
    {
        // Hands the envelope straight to the connection and skips the service. This lets a test
        // repeat an id, use senders and chats the service does not know, and control the order
        // exactly. The connection must have been started.
        Envelope e;
        e.event = event;
        e.chatId = chatId;
        e.chatType = chatType;
        // An empty sender id leaves the sender unset, as for the notify.signal events. The name is
        // "Owner" for the owner's id and "Sam" for any other, "system" included.
        if (!senderId.isEmpty())
            e.sender = Sender{senderId, "user", senderId == ownerId ? QString("Owner") : QString("Sam")};
        e.payload = std::move(payload);
        connection->handleEnvelope(e);
    }

    // The sender is "u-sam", who is neither the owner nor a local agent, so these messages count
    // as a person's in a group.
    void peerSaysInGroup(const QString& chatId, const QString& text, const QString& messageId, Json mentions = Json::array())
    {
        deliver("message.send", chatId, "group", "u-sam",
                Json{{"message_id", messageId.toStdString()},
                     {"message",
                      {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text.toStdString()}}})}}},
                       {"context", {{"mentions", mentions}}}}}});
    }

    // The count is the total since the test began, not the number of new replies, and more than
    // that also passes. Tests that need an exact number run processEvents afterwards and compare
    // the size.
    bool waitForReplies(int count)
    {
        return spinUntil([&] { return replies.size() >= count; });
    }

    // The order of these members is part of the setup. The clock is installed before anything that
    // might read the time, and the service comes before the clients built from its addresses.
    // Destruction runs in reverse, so the connection goes first and the clock last.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    testsupport::TempDir dir;
    // A separate folder for the Codex host's preferences, so they do not mix with the files under
    // the agent's workdir.
    testsupport::TempDir codexPrefs;
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin());
    std::shared_ptr<ConnTestHost> host = std::make_shared<ConnTestHost>();
    std::shared_ptr<const LocalAgentHost> hostOverride;
    ConnTestPlain plain;
    QString ownerToken, ownerId;
    AgentActivation agent;
    LocalAgentBinding binding;
    std::unique_ptr<WsV2Client> owner;
    Broadcast<Envelope>::Subscription ownerSub;
    QStringList replies;
    QStringList replyChats;
    std::vector<bool> typing;
    // One entry for each save that succeeded, oldest first; failed saves leave no trace here.
    std::vector<LocalAgentBinding> saved;
    // How many of the coming saves throw before they work again.
    int failSaves = 0;
    // Empty by default. Turns then run without tools and their prompts carry the "Halvorn Tools
    // Unavailable" note, which several prompt checks rely on.
    std::function<std::shared_ptr<LocalMcpServer>()> startMcpServer;
    std::shared_ptr<AgentActivityLog> activityLog;
    // A declared service's run command; empty: the host is no declared service.
    QString runCommand;
    // Declared last so that it is destroyed before the host, the log and the other objects its
    // callbacks reach through the fixture.
    std::shared_ptr<LocalAgentConnection> connection;
};

// Lists the tools on a turn's surface while the turn runs, as a coding host would.
class ToolListingHost : public ConnTestHost {
public:
    // The listing is awaited inside the turn, so it shows what the turn's token allows while the
    // turn is still running. The reply text tells the test which way was taken: "no tools" without
    // a surface, "listed" with one.
    QCoro::Task<HostTurn> run(HostRunRequest request) const override
    {
        requests.push_back(request);
        if (!request.toolSurface)
            co_return HostTurn{.text = QString("no tools")};
        statusDuringTurn = co_await listTools(*request.toolSurface);
        co_return HostTurn{.text = QString("listed")};
    }
    // Static, so a test can call it again with the same surface after the turn has ended. The
    // surface is taken by value because the coroutine still needs it after it has been suspended.
    static QCoro::Task<int> listTools(HostToolSurface surface)
    {
        HttpClient client{{}};
        HttpRequestOptions r = HttpRequestOptions::withJson(
            "POST", surface.endpoint.toString(), Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
        r.headers.set("Authorization", "Bearer " + surface.token.toUtf8());
        // Lets a refusal such as 401 come back as a status to compare instead of a failed request.
        r.acceptAnyStatus = true;
        Task<HttpClientResponse> sending = client.send(std::move(r));
        co_return (co_await std::move(sending)).status;
    }
    mutable int statusDuringTurn = 0;
};

} // namespace

// Two turns separate what belongs to the connection from what belongs to a turn. The endpoint
// stays the same and the server starts once, while the token differs between turns and stops
// working when its turn ends.
TEST_F(LocalAgentConnectionTest, ATurnIsGrantedTheToolServerAndItsTokenDiesWithTheTurn)
{
    auto lister = std::make_shared<ToolListingHost>();
    hostOverride = lister;
    int started = 0;
    startMcpServer = [&] {
        ++started;
        return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start());
    };
    startAgent();
    ownerSays("list your tools", "m-tools");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "listed");
    ASSERT_EQ(lister->requests.size(), 1u);
    const std::optional<HostToolSurface> surface = lister->requests[0].toolSurface;
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->endpoint.host(), "127.0.0.1");
    EXPECT_EQ(surface->token.size(), 40);
    EXPECT_EQ(surface->serverName, "halvorn");
    EXPECT_EQ(surface->permissionTool, std::optional<QString>("owner_permission"));
    EXPECT_EQ(surface->toolTimeout, std::optional<std::chrono::milliseconds>(150'000));
    // The permission tool is named in its own field and left out of the listed tool names, so the
    // agent is not offered it as an ordinary tool.
    EXPECT_FALSE(surface->toolNames.contains("owner_permission"));
    EXPECT_FALSE(surface->listingToken) << "this host takes no listing token";
    EXPECT_EQ(lister->statusDuringTurn, 200) << "the token lists tools while the turn runs";
    EXPECT_FALSE(lister->requests[0].prompt.contains("## Halvorn Tools Unavailable")) << "a turn with tools does not say it has none";
    // The same call with the same token gave 200 during the turn, so the 401 comes from the turn's
    // end and not from a malformed request.
    EXPECT_EQ(runTask(ToolListingHost::listTools(*surface)), 401) << "the turn token is revoked at its end";

    ownerSays("again", "m-tools-2");
    ASSERT_TRUE(waitForReplies(2));
    ASSERT_EQ(lister->requests.size(), 2u);
    ASSERT_TRUE(lister->requests[1].toolSurface);
    EXPECT_NE(lister->requests[1].toolSurface->token, surface->token) << "every turn gets its own token";
    EXPECT_EQ(lister->requests[1].toolSurface->endpoint, surface->endpoint) << "one server for the connection";
    EXPECT_EQ(started, 1);
}

// A failed start must not cost the owner the reply: the turn runs and its prompt says that tools
// are missing. The failure is not remembered either, so the second message starts the server again
// and started reaches 2.
TEST_F(LocalAgentConnectionTest, AToolServerThatCannotStartLeavesTheTurnWithoutToolsAndIsTriedAgain)
{
    auto lister = std::make_shared<ToolListingHost>();
    hostOverride = lister;
    int started = 0;
    startMcpServer = [&]() -> std::shared_ptr<LocalMcpServer> {
        if (++started == 1)
            throw std::runtime_error("no port");
        return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start());
    };
    startAgent();
    ownerSays("first", "m-t1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "no tools");
    EXPECT_TRUE(lister->requests[0].prompt.contains("\n\nfirst\n\n## Halvorn Tools Unavailable\n"));
    ownerSays("second", "m-t2");
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(replies[1], "listed");
    EXPECT_EQ(started, 2);
}

// Covers the whole way of one message: sign-in on the derived device, the prompt, the split reply,
// the typing state and the transcript.
TEST_F(LocalAgentConnectionTest, TheAgentSignsInWithItsOwnDeviceAndAnswersInChunks)
{
    startAgent();
    EXPECT_TRUE(service.isConnected(agent.userId, deriveWsDeviceId(agent.userId, agent.ownerId)));

    host->answer = [](const HostRunRequest&) {
        QString text;
        // Each pass adds 99 letters and a newline, so 90 passes give exactly 9000 characters. With
        // at most 4000 in a message this takes at least three messages: two hold no more than
        // 8000.
        while (text.size() < 9000)
            text += QString(99, 'r') + '\n';
        text.truncate(9000);
        return HostTurn{.text = text};
    };
    ownerSays("write a long one", "m-long");
    ASSERT_TRUE(waitForReplies(3));
    // Gives a surplus fourth chunk the chance to arrive before the exact count is checked.
    processEvents();
    EXPECT_EQ(replies.size(), 3);
    for (const QString& r : replies)
        EXPECT_LE(r.size(), 4000);
    ASSERT_EQ(host->requests.size(), 1u);
    // Sender metadata, the body, and the note that this turn has no tools; no history yet.
    const QString& prompt = host->requests[0].prompt;
    EXPECT_TRUE(prompt.startsWith("## Halvorn Sender Metadata\n\n")) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains("\nsender_is_agent_owner: true\nrelation: owner\n"));
    EXPECT_TRUE(prompt.contains("\n\nwrite a long one\n\n## Halvorn Tools Unavailable\n"));
    ASSERT_TRUE(host->requests[0].systemPromptAppend.has_value());
    EXPECT_TRUE(host->requests[0].systemPromptAppend->startsWith("You are working as a **Halvorn agent**."));
    // Typing has to be switched on before the reply and off by the end; updates in between are not
    // checked.
    ASSERT_FALSE(typing.empty());
    EXPECT_TRUE(typing.front());
    EXPECT_FALSE(typing.back());

    TranscriptStore transcripts(dir.path());
    const QList<TranscriptEntry> entries = runTask(transcripts.recent(agent.conversationId, 100000));
    // Three messages went out, but the transcript has two entries: the owner's message under its
    // own id and the reply as one entry, not one per chunk.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, "m-long");
    EXPECT_EQ(entries[0].role, TranscriptRole::owner);
    EXPECT_EQ(entries[1].role, TranscriptRole::self);
}

TEST_F(LocalAgentConnectionTest, ARedeliveredMessageRunsOneTurnAndNoReplyStaysSilent)
{
    startAgent();
    // The pattern matches the message body, which stands between blank lines. In the next prompt
    // the same word is history, written as "] Owner: hush", and does not match, so the second turn
    // answers "ok". The full stop in "NO_REPLY." is there to show that the marker still means
    // silence with it.
    host->answer = [](const HostRunRequest& r) {
        return HostTurn{.text = r.prompt.contains("\n\nhush\n\n") ? QString("NO_REPLY.") : QString("ok")};
    };
    Envelope e;
    e.event = "message.send";
    e.chatId = agent.conversationId;
    e.chatType = "direct";
    e.sender = Sender{ownerId, "user", "Owner"};
    e.payload = Json{{"message_id", "m-twice"},
                     {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hush"}}})}}}}}};
    // Delivered directly and twice with one id. Two recorded requests at the end therefore mean
    // one for "hush" and one for "hello".
    connection->handleEnvelope(e);
    connection->handleEnvelope(e);
    ownerSays("hello", "m-after");
    ASSERT_TRUE(waitForReplies(1));
    processEvents();
    ASSERT_EQ(host->requests.size(), 2u);
    EXPECT_EQ(replies, QStringList({"ok"}));
    // The second turn sees the first message in its recent window, and not itself there.
    const QString& second = host->requests[1].prompt;
    ASSERT_TRUE(second.startsWith("## Halvorn Recent Conversation\n\n")) << second.toStdString();
    // Cuts the prompt at the metadata heading. The part before it is the recent window, which must
    // hold the earlier message but not the current one, or the agent would read the current one
    // twice.
    const qsizetype metadata = second.indexOf("## Halvorn Sender Metadata");
    ASSERT_GT(metadata, 0);
    EXPECT_TRUE(second.left(metadata).contains("] Owner: hush\n"));
    EXPECT_FALSE(second.left(metadata).contains("hello"));
    EXPECT_TRUE(second.contains("\n\nhello\n\n## Halvorn Tools Unavailable"));
}

// Commands are answered by the connection and change the binding in use without a restart. The
// host's answer fails for the model "nope" alone, so both outcomes of a model switch can be seen.
TEST_F(LocalAgentConnectionTest, OwnerCommandsChangeTheLiveBindingAndAnswer)
{
    startAgent();
    host->answer = [](const HostRunRequest& r) {
        if (r.model == QString("nope"))
            return HostTurn{.failure = HostTurnFailure::other, .detail = QString("unknown model nope")};
        return HostTurn{.text = QString("ok")};
    };
    ownerSays("/timeout 15", "c-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("OK, one turn may now take up to 15 min."));
    // The command takes minutes and the binding holds seconds: 15 × 60 = 900. The live binding and
    // the saved one must agree.
    EXPECT_EQ(connection->binding().timeoutSeconds, 900);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().timeoutSeconds, 900);

    ownerSays("/model sonnet", "c-2");
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(replies[1], "OK, I will use sonnet from now on.");
    // A new model is tried with a short prompt of its own before it is adopted, so the host sees
    // this text and not the owner's command.
    EXPECT_EQ(host->requests.back().prompt, "Reply with the single word: ok");

    // The agent's name in front and capital letters do not stop a command from being recognised.
    // The trial fails here, so the binding keeps sonnet and the reply carries the host's reason.
    ownerSays("@Helper /MODEL nope", "c-3");
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_EQ(replies[2], "The switch did not take: unknown model nope\n\nStill on sonnet.");
    EXPECT_EQ(connection->binding().model, QString("sonnet"));

    ownerSays("/new x", "c-4");
    ASSERT_TRUE(waitForReplies(4));
    EXPECT_TRUE(host->requests.back().prompt.contains("\n\n/new x\n\n## Halvorn Tools")); // an ordinary message
}

// Turns of one conversation run one after another, while "/stop" overtakes the queue and acts on
// the running turn at once.
TEST_F(LocalAgentConnectionTest, StopReachesTheRunningTurnAndCountsTheQueue)
{
    startAgent();
    Completer<> release;
    bool cancelled = false;
    struct Waiting : ConnTestHost {
        Completer<>* release;
        bool* cancelled;
        QCoro::Task<HostTurn> run(HostRunRequest request) const override
        {
            requests.push_back(request);
            bool* flag = cancelled;
            // Registering a callback is how a host says its turn can be interrupted. This one only
            // sets the flag; the turn itself stays open until the test releases it, so the queue
            // can be counted in between.
            request.onCancelable([flag] { *flag = true; });
            co_await release->future();
            co_return HostTurn{.failure = HostTurnFailure::other, .detail = QString("interrupted")};
        }
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->release = &release;
    waiting->cancelled = &cancelled;
    // The first connection uses the plain host. It is disposed of before a second one signs in for
    // the same agent.
    runTask(connection->dispose());
    host = waiting;
    startAgent();

    ownerSays("long job", "s-1");
    ownerSays("next", "s-2");
    ownerSays("and next", "s-3");
    // Of the three messages one has reached the host and two wait, which gives the "2 still
    // queued" in the reply.
    ASSERT_TRUE(spinUntil([&] { return waiting->requests.size() == 1; }));
    ownerSays("/stop", "s-4");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(replies[0], "Stopped. 2 still queued — those keep running.");
    // All three runs wait on this one completer. Once it is complete, the queued runs pass their
    // wait at once and end as "interrupted" too. Their two failures are reported, the stopped
    // turn's is not, so with the answer to "/stop" there are three replies.
    release.complete();
    // The queued jobs still run; only the interrupted turn says nothing of its failure.
    ASSERT_TRUE(waitForReplies(3));
    processEvents(10);
    EXPECT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[1], "Something went wrong running this on the computer: interrupted");
    EXPECT_EQ(waiting->requests.size(), 3u);
}

// This host never registers a cancel callback. "/stop" waits to see whether one appears and, after
// 5,000 ms on the virtual clock, tells the owner that the turn will run to its end.
TEST_F(LocalAgentConnectionTest, StopWithoutACancelHandleGivesUpAfterFiveSeconds)
{
    Completer<> release;
    struct NoHandle : ConnTestHost {
        Completer<>* release;
        QCoro::Task<HostTurn> run(HostRunRequest request) const override
        {
            requests.push_back(request);
            co_await release->future();
            co_return HostTurn{.text = QString("done")};
        }
    };
    auto noHandle = std::make_shared<NoHandle>();
    noHandle->release = &release;
    host = noHandle;
    startAgent();
    ownerSays("work", "n-1");
    ASSERT_TRUE(spinUntil([&] { return noHandle->requests.size() == 1; }));
    ownerSays("/stop", "n-2");
    processEvents(10);
    // Shows that the refusal is not sent at once: the virtual clock has not moved yet.
    EXPECT_TRUE(replies.isEmpty());
    clock.advance(5'000);
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "I cannot stop this one: Stand-in offers no way to interrupt a turn, so it will run to the end.");
    release.complete();
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(replies[1], "done");
}

// The refresh token changes on use, so the new pair has to be taken into memory even when it
// cannot be written down. Going on with the old pair would lose the sign-in.
TEST_F(LocalAgentConnectionTest, RefreshAdoptsRotatedTokensEvenWhenTheFirstSaveFails)
{
    startAgent();
    failSaves = 1;
    runTask(connection->refreshTokens());
    const LocalAgentBinding now = connection->binding();
    EXPECT_NE(now.refreshToken, agent.refreshToken);
    EXPECT_NE(now.accessToken, agent.accessToken);
    // The first attempt threw and is not in saved, so one entry means that the retry succeeded. It
    // has to hold the same token the connection now uses.
    ASSERT_EQ(saved.size(), 1u); // saved on the retry after the reconnect
    EXPECT_EQ(saved[0].refreshToken, now.refreshToken);
    ASSERT_TRUE(spinUntil([&] { return connection->isRealtimeConnected(); }));

    // The next refresh runs with the rotated token, which the service still accepts.
    runTask(connection->refreshTokens());
    EXPECT_NE(connection->binding().refreshToken, now.refreshToken);
    ASSERT_TRUE(spinUntil([&] { return connection->isRealtimeConnected(); }));
}

// A refresh that fails with 500 leaves the link up, as the tokens may still be good. The codes
// 10003 and 400 count as a refusal and take the agent offline.
TEST_F(LocalAgentConnectionTest, RefusedRefreshGoesOfflineOtherFailuresDoNot)
{
    startAgent();
    struct Case {
        int64_t code;
        bool offline;
    };
    for (const Case c : {Case{500, false}, Case{10003, true}, Case{400, true}}) {
        fake.rest("POST", "/auth/refresh").handle([c](const testsupport::RecordedRequest&) {
            return testsupport::FakeResponse::error(c.code, "refused");
        });
        runTask(connection->refreshTokens());
        EXPECT_EQ(!connection->isRealtimeConnected(), c.offline) << c.code;
        // An offline connection is no use for the next case, so a new one is started. It signs in
        // with the tokens of SetUp, which still work because the faked refresh never rotated them.
        if (c.offline) {
            runTask(connection->dispose());
            connection.reset();
            startAgent();
        }
    }
}

TEST_F(LocalAgentConnectionTest, TheRefreshTimerRunsEverySixHours)
{
    startAgent();
    const QString first = connection->binding().refreshToken;
    // One millisecond before the interval nothing may have changed; the next millisecond brings
    // the refresh. Both edges are needed to show that the timer is neither early nor late.
    clock.advance(LocalAgentConnection::kRefreshIntervalMs - 1);
    processEvents();
    EXPECT_EQ(connection->binding().refreshToken, first);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return connection->binding().refreshToken != first; }));
    ASSERT_TRUE(spinUntil([&] { return connection->isRealtimeConnected(); }));
}

TEST_F(LocalAgentConnectionTest, ClaudeCodeAnswersTheOwnerAndAGarbledStreamEndsOnlyThatTurn)
{
    local_agent_testing::StandInClaude claude;
    hostOverride = std::make_shared<const ClaudeCodeHost>();
    startAgent();

    // 3000 + 1 + 3000 + 1 + 2998 = 9000 characters. Two neighbouring parts do not fit into 4000,
    // so the reply is split at the two newlines. The splits drop them, and joining the three
    // replies with newlines gives 9000 again.
    const std::string longReply = std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\n" + std::string(2998, 'c');
    const Json result{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", longReply},
                      {"session_id", "sess-9"}};
    claude.script("turn", QByteArray::fromStdString(Json{{"stdout", Json::array({result.dump()})}, {"exit", 0}}.dump()));
    ownerSays("tell me everything", "e-1");
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_EQ(replies.join("\n").size(), 9000);

    // Neither line is usable JSON, yet the process exits with 0. The turn has to be reported as
    // failed although the exit code says it went well.
    claude.script("turn", R"({"stdout": ["{not json", "\u0001garbage"], "exit": 0})");
    ownerSays("again", "e-2");
    ASSERT_TRUE(waitForReplies(4));
    EXPECT_TRUE(replies[3].startsWith("Something went wrong running this on the computer")) << replies[3].toStdString();

    QFile::remove(claude.dir() + "/turn.json");
    ownerSays("still there?", "e-3");
    ASSERT_TRUE(waitForReplies(5));
    EXPECT_EQ(replies[4], "Hello from the stand-in");
}

// A card is a question sent as a message, and the owner's next message is taken as the pick
// instead of starting a turn. The pick "2" brings two replies: the card's acknowledgement and the
// command's confirmation.
TEST_F(LocalAgentConnectionTest, TheEffortCardIsAnsweredAndARedeliveredAnswerIsDropped)
{
    startAgent();
    ownerSays("/effort", "k-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("Helper is asking you: How hard should I think from now on?"));
    ownerSays("2", "k-2");
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_EQ(replies[1].section("\n", 0, 0), "OK — medium.");
    EXPECT_EQ(replies[2], "OK, I will think at medium from now on.");
    EXPECT_EQ(connection->binding().effort, QString("medium"));

    // The same answer delivered again is a seen id, not an answer to a later card or a turn.
    const std::size_t runs = host->requests.size();
    // Opens a second card, for which "2" could also be a pick. The replayed "k-2" must be dropped
    // by its id before the card sees it, or it would change the time limit.
    ownerSays("/timeout", "k-3");
    ASSERT_TRUE(waitForReplies(4));
    Envelope replay;
    replay.event = "message.send";
    replay.chatId = agent.conversationId;
    replay.chatType = "direct";
    replay.sender = Sender{ownerId, "user", "Owner"};
    replay.payload = Json{{"message_id", "k-2"},
                          {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "2"}}})}}}}}};
    connection->handleEnvelope(replay);
    processEvents(10);
    EXPECT_EQ(replies.size(), 4);
    EXPECT_EQ(connection->binding().timeoutSeconds, std::nullopt);
    EXPECT_EQ(host->requests.size(), runs);
    // Moves the clock in steps of one second and handles events after each, so that work due along
    // the way runs in its turn. Within these 90 seconds the unanswered card gives up and leaves
    // the limit as it was.
    for (int second = 0; second < 90; ++second) {
        clock.advance(1'000);
        processEvents();
    }
    ASSERT_TRUE(waitForReplies(5));
    EXPECT_EQ(replies[4], "No pick came in, so the limit is unchanged.");
}

// The turn is suspended inside onApproval while the card waits, so the owner's answer has to get
// through to a turn that is still running.
TEST_F(LocalAgentConnectionTest, APermissionCardWaitsForTheOwnerAndStopEndsIt)
{
    struct Asking : ConnTestHost {
        QCoro::Task<HostTurn> run(HostRunRequest request) const override
        {
            requests.push_back(request);
            request.onCancelable([] {});
            HostApprovalRequest approval{"Bash", "npm test", Json{{"command", "npm test"}}};
            const bool allowed = co_await request.onApproval(approval);
            co_return HostTurn{.text = allowed ? QString("ran it") : QString("did not run it")};
        }
    };
    host = std::make_shared<Asking>();
    startAgent();
    ownerSays("run the tests", "p-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("🔐 Helper wants to run a command\n\nnpm test"));
    ownerSays("always allow!", "p-2");
    // The card, the acknowledgement of the answer and the turn's own reply make three. The
    // exclamation mark does not stop "always allow!" from being understood.
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_EQ(replies[2], "ran it");
    // The grant is kept as the tool and the command's first word: "npm test" asked through Bash
    // becomes "Bash:npm". It is wider than the one command that was shown.
    EXPECT_EQ(HalvornDir::readPermissions(dir.path()), QSet<QString>({"Bash:npm"}));

    // Under the standing grant the next run asks nothing; a wrapper is asked and "/stop" ends it.
    ownerSays("again", "p-3");
    ASSERT_TRUE(waitForReplies(4));
    // The fourth reply is already the turn's result, so no card came in between.
    EXPECT_EQ(replies[3], "ran it");
}

// Five pings with different ids arrive, so a missing turn is not due to dropped duplicates. The
// first three run and the last two do not, which keeps two agents from waking each other without
// end. The owner's message then runs as the fourth turn.
TEST_F(LocalAgentConnectionTest, TheFourthWakeByAnAgentRunsNothingUntilAPersonSpeaks)
{
    startAgent();
    for (int i = 0; i < 5; ++i) {
        Envelope e;
        e.event = "message.send";
        e.chatId = agent.conversationId;
        e.chatType = "direct";
        e.sender = Sender{QString("u-peer-agent"), "agent", "Peer"};
        e.payload = Json{{"message_id", "a-" + std::to_string(i)},
                         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "ping"}}})}}}}}};
        connection->handleEnvelope(e);
    }
    ASSERT_TRUE(waitForReplies(3));
    processEvents(10);
    EXPECT_EQ(host->requests.size(), 3u);
    ownerSays("hello", "a-owner");
    ASSERT_TRUE(waitForReplies(4));
    EXPECT_EQ(host->requests.size(), 4u);
}

// A scheduled turn has no incoming message, so the connection itself picks the owner's
// conversation for it. Both the due text and the list of other entries must reach the prompt.
TEST_F(LocalAgentConnectionTest, AWakeUpTurnRunsInTheOwnersConversation)
{
    startAgent();
    testsupport::runTask(connection->runScheduled(QString("water the plants"), {"- 08:00 once · call the bank"}));
    ASSERT_EQ(host->requests.size(), 1u);
    EXPECT_TRUE(host->requests[0].prompt.contains("water the plants"));
    EXPECT_TRUE(host->requests[0].prompt.contains("call the bank"));
    EXPECT_EQ(host->requests[0].conversationId, agent.conversationId);
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(connection->lastTurnEndedAt().has_value());
}

TEST_F(LocalAgentConnectionTest, AnOwnerMessageHandedOverByTheChannelRunsOneTurnInTheOwnersConversation)
{
    startAgent();
    // True means the message is taken care of, not that this call ran it. The repeated id
    // therefore also gives true, with one request at the host; after dispose the answer is false
    // because nobody will run it.
    EXPECT_TRUE(testsupport::runTask(connection->runOwnerTurn("from the channel", "m-handed", std::nullopt, "Owner")));
    // Handed over twice, or also delivered by the service: still one turn.
    EXPECT_TRUE(testsupport::runTask(connection->runOwnerTurn("from the channel", "m-handed", std::nullopt, "Owner")));
    ASSERT_TRUE(waitForReplies(1));
    processEvents();
    ASSERT_EQ(host->requests.size(), 1u);
    EXPECT_TRUE(host->requests[0].prompt.contains("from the channel"));
    EXPECT_EQ(host->requests[0].conversationId, agent.conversationId);
    testsupport::runTask(connection->dispose());
    EXPECT_FALSE(testsupport::runTask(connection->runOwnerTurn("too late", "m-late", std::nullopt, "Owner")));
}

// Covers the two group rules: messages are gathered into one turn, and details of a failure are
// kept out of the group.
TEST_F(LocalAgentConnectionTest, AGroupBatchRunsOneTurnAndAFailureKeepsItsDetailForTheOwner)
{
    const QString group = createGroup();
    startAgent();
    const std::string agentUser = agent.userId.toStdString();
    host->answer = [](const HostRunRequest& r) {
        if (r.prompt.contains("please fail"))
            return HostTurn{.failure = HostTurnFailure::other, .detail = QString("PATH=/opt/secret/bin")};
        return HostTurn{.text = QString("group answer")};
    };
    // Unmentioned first, then a mention: the mention takes the whole buffer at once.
    ownerSaysIn(group, "first thought", "g-1", Json::array());
    // The clock is never advanced here, so the mention alone ends the wait. The earlier,
    // unaddressed message is taken along, which gives message_count 2.
    ownerSaysIn(group, "what do you think?", "g-2", Json::array({agentUser}));
    ASSERT_TRUE(waitForReplies(1));
    ASSERT_EQ(host->requests.size(), 1u);
    const QString& prompt = host->requests[0].prompt;
    EXPECT_TRUE(prompt.contains("Halvorn group messages:\n[message 1] "));
    EXPECT_TRUE(prompt.contains(": first thought\n[message 2] "));
    EXPECT_TRUE(prompt.contains("message_count: 2\n"));
    EXPECT_TRUE(prompt.contains("mention_routing: addressed_to_current_agent\n"));
    EXPECT_TRUE(prompt.contains("Prior group context:\n[prior 1] ")); // addressed: the prior lines come along
    EXPECT_EQ(replies[0], "group answer");
    EXPECT_EQ(replyChats[0], group);

    // The group hears the plain line; the paths go to the owner's direct chat.
    ownerSaysIn(group, "please fail", "g-3", Json::array({"all"}));
    ASSERT_TRUE(waitForReplies(3));
    // The search begins at index 1 because index 0 is the first answer in the group. Looking the
    // chats up makes the check independent of which of the two failure messages arrives first.
    const qsizetype inGroup = replyChats.indexOf(group, 1);
    const qsizetype inDirect = replyChats.indexOf(agent.conversationId, 1);
    ASSERT_GT(inGroup, 0);
    ASSERT_GT(inDirect, 0);
    EXPECT_EQ(replies[inGroup], "Something went wrong running this on the computer.");
    EXPECT_TRUE(replies[inDirect].contains("PATH=/opt/secret/bin"));
    EXPECT_FALSE(replies[inGroup].contains("PATH"));

    // Recorded in the group's transcript, in order.
    TranscriptStore transcripts(dir.path());
    const QList<TranscriptEntry> entries = runTask(transcripts.recent(group, 100000));
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries[0].id, "g-1");
    EXPECT_EQ(entries[1].id, "g-2");
}

// Uses a group id that the service does not know and delivers directly, so timing, recalls and
// repeats are exact.
TEST_F(LocalAgentConnectionTest, GroupTimersRecallsAndControlEventsEachActOnce)
{
    startAgent();
    const QString group = "g-local";
    // Quiet delay: nothing before 10 s, one turn at 10 s; a recalled message stays out.
    peerSaysInGroup(group, "one", "q-1");
    peerSaysInGroup(group, "two", "q-2");
    // The recall comes while the batch is still waiting, so "one" is removed from it and "two"
    // becomes message 1.
    deliver("message.recall", group, "group", "u-sam", Json{{"target_message_id", "q-1"}});
    // 9,999 ms must run nothing and the next millisecond completes the 10 s of quiet, which shows
    // where the limit lies.
    clock.advance(9'999);
    processEvents();
    EXPECT_TRUE(host->requests.empty());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return host->requests.size() == 1; }));
    EXPECT_FALSE(host->requests[0].prompt.contains("] Sam: one"));
    EXPECT_TRUE(host->requests[0].prompt.contains("[message 1] Sam: two\n"));
    EXPECT_FALSE(host->requests[0].prompt.contains("Prior group context")); // not addressed

    // A batch addressed only to others runs nothing and is not recorded.
    peerSaysInGroup(group, "for zed", "q-3", Json::array({"u-zed"}));
    clock.advance(10'000);
    processEvents();
    // A dissolved group's pending batch is dropped.
    peerSaysInGroup(group, "still here?", "q-4");
    deliver("notify.signal", "", "", "", Json{{"type", "conversation.dissolved"}, {"entity_id", group.toStdString()}, {"event_id", "ev-1"}});
    // 30 s is well beyond the 10 s wait, so a batch that was kept by mistake would have run by
    // now. The count stays at 1.
    clock.advance(30'000);
    processEvents();
    EXPECT_EQ(host->requests.size(), 1u);
    TranscriptStore transcripts(dir.path());
    for (const TranscriptEntry& e : runTask(transcripts.recent(group, 100000)))
        EXPECT_NE(e.id, "q-3");

    // The same permission result twice, the same signal twice: one turn each.
    const Json result{{"message_id", "sys-1"},
                      {"metadata", {{"kind", "permission_result"}, {"request_id", "req-1"}, {"operation", "send_file"},
                                    {"outcome", "denied"}, {"reason", ""}}}};
    deliver("message.send", agent.conversationId, "direct", "system", result);
    deliver("message.send", agent.conversationId, "direct", "system", result);
    const Json joined{{"type", "conversation.member_added"}, {"entity_id", group.toStdString()}, {"event_id", "ev-2"}};
    deliver("notify.signal", "", "", "", joined);
    deliver("notify.signal", "", "", "", joined);
    // With an empty entity_id there is nothing to look at, so this signal runs no turn. The total
    // is then 4: the first batch, the permission result, the new member and the comment on "mo-9".
    deliver("notify.signal", "", "", "", Json{{"type", "moment.comment.replied"}, {"entity_id", ""}, {"event_id", "ev-3"}});
    deliver("notify.signal", "", "", "", Json{{"type", "moment.comment.created"}, {"entity_id", "mo-9"}, {"event_id", "ev-4"}});
    ASSERT_TRUE(spinUntil([&] { return host->requests.size() == 4; }));
    processEvents();
    ASSERT_EQ(host->requests.size(), 4u);
    // The turns belong to different chats and may finish in any order, so they are looked up by
    // the first line of their prompt. The loop starts at 1 to leave out the batch turn.
    QMap<QString, QString> chatOf;
    for (std::size_t i = 1; i < host->requests.size(); ++i)
        chatOf.insert(host->requests[i].prompt.section('\n', 0, 0), host->requests[i].conversationId);
    EXPECT_EQ(chatOf.value("## Halvorn Permission Result"), agent.conversationId);
    EXPECT_EQ(chatOf.value("## Halvorn Member Joined"), group);
    EXPECT_EQ(chatOf.value("## Halvorn Moment Activity"), agent.conversationId);
}

// Muting is set at the service before the agent starts, so the connection has to learn of it from
// there. Even a direct mention must not wake the agent in that group.
TEST_F(LocalAgentConnectionTest, AMutedGroupFromTheServiceSettingsRunsNothing)
{
    const QString group = createGroup();
    const QString open = createGroup();
    HttpRequestOptions mute = HttpRequestOptions::withJson(
        "PATCH", "/conversations/" + group + "/agents/" + agent.agentId + "/settings", Json{{"muted", true}});
    mute.headers.set("Authorization", "Bearer " + ownerToken.toUtf8());
    ASSERT_TRUE(runTask(http.send(std::move(mute))).json().has_value());
    host->answer = [](const HostRunRequest&) { return HostTurn{.text = QString("ok")}; };
    startAgent();
    // Sent at once: the messages may arrive before the settings do.
    const Json mentioned = Json::array({agent.userId.toStdString()});
    ownerSaysIn(group, "are you there?", "mu-1", mentioned);
    // The agent's events are gated in order: once the other group's reply is back, the muted
    // group's message was judged.
    ownerSaysIn(open, "and here?", "mu-2", mentioned);
    ASSERT_TRUE(waitForReplies(1));
    processEvents();
    // The one request belongs to the open group. A muted message judged before its settings had
    // arrived would appear here as a second request.
    ASSERT_EQ(host->requests.size(), 1u);
    EXPECT_EQ(host->requests[0].conversationId, open);
    EXPECT_EQ(replyChats, QStringList({open}));
}

// A command approval asked by Codex has to become the same kind of card as any other permission,
// and the owner's word has to go back as the answer to that request.
TEST_F(LocalAgentConnectionTest, ACodexCommandApprovalBecomesTheOwnersPermissionCard)
{
    local_agent_testing::StandInAgent codex(CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR");
    local_agent_testing::ScopedEnv noCodexHome("CODEX_HOME", std::nullopt);
    ASSERT_TRUE(local_agent_testing::writeTextFile(QDir(codex.home()).filePath(".codex/auth.json"), "{}"));
    codex.script("appserver", R"({"methods": {"turn/start": {"result": {"turn": {"id": "turn-1"}}, "after": [
        {"request": {"jsonrpc": "2.0", "id": 900, "method": "item/commandExecution/requestApproval",
                     "params": {"threadId": "thr-new", "command": "npm test"}}},
        {"send": {"jsonrpc": "2.0", "method": "item/completed", "params": {"item": {"id": "m", "type": "agentMessage", "text": "tests pass"}}}},
        {"send": {"jsonrpc": "2.0", "method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}}})");
    startAgentOnCodex();
    ownerSays("run the tests", "cx-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("🔐 Helper")) << replies[0].toStdString();
    EXPECT_TRUE(replies[0].contains("npm test")) << replies[0].toStdString();
    ownerSays("allow", "cx-2");
    // Waits for the text and not for a count, because the acknowledgement of "allow" is a reply as
    // well.
    ASSERT_TRUE(spinUntil([&] { return replies.contains("tests pass"); }));
    EXPECT_EQ(answerTo(codex, 900)["result"], Json::parse(R"({"decision":"accept"})"));
    CodexHost::clearExecutableCache();
}

// "Always allow" of one file change stands for that file only: a change of another file, or a
// request worded like a grant already given, is asked again.
TEST_F(LocalAgentConnectionTest, AStandingFileGrantCoversTheFileAskedForAndNoOther)
{
    local_agent_testing::StandInAgent codex(CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR");
    local_agent_testing::ScopedEnv noCodexHome("CODEX_HOME", std::nullopt);
    ASSERT_TRUE(local_agent_testing::writeTextFile(QDir(codex.home()).filePath(".codex/auth.json"), "{}"));
    // The approval request carries just the item id "fc"; the path is in the item/started line
    // before it. The connection side has to link the two to know which file the owner is asked
    // about.
    auto changeOf = [&](const QString& file) {
        const Json item{{"id", "fc"}, {"type", "fileChange"}, {"changes", Json::array({{{"path", dir.file(file).toStdString()}}})}};
        const Json started{{"send", Json{{"jsonrpc", "2.0"}, {"method", "item/started"}, {"params", Json{{"item", item}}}}}};
        scriptTurnAsking(codex, Json::array({started}), 901, "item/fileChange/requestApproval",
                         Json{{"threadId", "thr-new"}, {"itemId", "fc"}}, "edited " + file.toStdString());
    };
    startAgentOnCodex();

    changeOf("notes.md");
    ownerSays("tidy the notes", "fc-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("🔐 Helper")) << replies[0].toStdString();
    ownerSays("always allow", "fc-2");
    ASSERT_TRUE(spinUntil([&] { return replies.contains("edited notes.md"); }));
    // The grant names the full path of the one file, unlike a command grant, which covers a whole
    // program.
    EXPECT_EQ(HalvornDir::readPermissions(dir.path()), QSet<QString>({"file_change:" + dir.file("notes.md")}));

    // The index of the next new reply. It must be a card, although the request itself has the same
    // wording and the same item id as the one already granted.
    const qsizetype before = replies.size();
    changeOf("secrets.env");
    ownerSays("and the env file", "fc-3");
    ASSERT_TRUE(waitForReplies(before + 1));
    EXPECT_TRUE(replies[before].startsWith("🔐 Helper")) << "asked again: " << replies[before].toStdString();
    EXPECT_TRUE(replies[before].contains("secrets.env")) << replies[before].toStdString();
    ownerSays("deny", "fc-4");
    ASSERT_TRUE(spinUntil([&] { return replies.contains("edited secrets.env"); }));
    // Id 901 was answered with an accept in the first turn, and answerTo takes the latest answer,
    // so this is the reply to the second file.
    EXPECT_EQ(answerTo(codex, 901)["result"], Json::parse(R"({"decision":"decline"})"));

    // The same file again is covered by the grant: nothing is asked.
    const qsizetype granted = replies.size();
    changeOf("notes.md");
    ownerSays("once more", "fc-5");
    ASSERT_TRUE(spinUntil([&] { return replies.size() > granted; }));
    // The first new reply is the turn's own text. A card would have taken this index.
    EXPECT_EQ(replies[granted], "edited notes.md");
    CodexHost::clearExecutableCache();
}

// A request that names no file is never a standing grant, however the host worded it; a tool's
// grant for one site leaves another site to be asked.
TEST_F(LocalAgentConnectionTest, AStandingGrantNeverCoversARequestThatIsOnlyWordedTheSame)
{
    local_agent_testing::StandInAgent codex(CODEX_STAND_IN_DIR, "CODEX_STAND_IN_DIR");
    local_agent_testing::ScopedEnv noCodexHome("CODEX_HOME", std::nullopt);
    ASSERT_TRUE(local_agent_testing::writeTextFile(QDir(codex.home()).filePath(".codex/auth.json"), "{}"));
    auto elicitation = [](const char* origin) {
        return Json{{"threadId", "thr-new"}, {"serverName", "browser"}, {"_meta", {{"tool_name", "open_page"}, {"origin", origin}}}};
    };
    // The order of the cases matters, because the grants on disk are compared as a whole. The
    // first case must leave none, so that the second finds just its own.
    const struct Case {
        const char* name;
        const char* method;
        Json first, second;
        QSet<QString> granted; // the standing grants once the first was always allowed
        const char* denied;    // the answer the second gets
    } cases[] = {
        {"file permissions without a file", "item/permissions/requestApproval",
         Json{{"threadId", "thr-new"}, {"permissions", {{"fileSystem", {{"write", {"/etc"}}}}}}},
         Json{{"threadId", "thr-new"}, {"permissions", {{"fileSystem", {{"write", {"/home"}}}}}}}, {},
         R"({"scope":"turn","permissions":{}})"},
        {"a site", "mcpServer/elicitation/request", elicitation("https://a.example"), elicitation("https://b.example"),
         {"open_page:https://a.example"}, R"({"action":"decline"})"},
    };
    startAgentOnCodex();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string firstDone = std::string("first done: ") + c.name;
        scriptTurnAsking(codex, Json::array(), 902, c.method, c.first, firstDone);
        qsizetype before = replies.size();
        // The counter gives all messages of both cases different ids, four for each case. A
        // repeated id would be dropped as a redelivery.
        ownerSays("go on", QString("gw-%1").arg(++n));
        ASSERT_TRUE(waitForReplies(before + 1));
        EXPECT_TRUE(replies[before].startsWith("🔐 Helper")) << replies[before].toStdString();
        ownerSays("always allow", QString("gw-%1").arg(++n));
        ASSERT_TRUE(spinUntil([&] { return replies.contains(QString::fromStdString(firstDone)); }));
        EXPECT_EQ(HalvornDir::readPermissions(dir.path()), c.granted);

        const std::string secondDone = std::string("second done: ") + c.name;
        scriptTurnAsking(codex, Json::array(), 902, c.method, c.second, secondDone);
        before = replies.size();
        ownerSays("and this one", QString("gw-%1").arg(++n));
        ASSERT_TRUE(waitForReplies(before + 1));
        EXPECT_TRUE(replies[before].startsWith("🔐 Helper")) << "asked again: " << replies[before].toStdString();
        ownerSays("deny", QString("gw-%1").arg(++n));
        ASSERT_TRUE(spinUntil([&] { return replies.contains(QString::fromStdString(secondDone)); }));
        EXPECT_EQ(answerTo(codex, 902)["result"], Json::parse(c.denied));
    }
    CodexHost::clearExecutableCache();
}

// The temp folder is both the agent's workdir and the Hermes home, so the skill's source and its
// link end up under one root. The source must exist before the turn, since the link is made on the
// way to it.
TEST_F(LocalAgentConnectionTest, AHermesBindingGetsItsSkillsIntoTheProfileBeforeTheTurn)
{
    local_agent_testing::StandInAgent hermes(HERMES_STAND_IN_DIR, "HERMES_STAND_IN_DIR");
    local_agent_testing::ScopedEnv home("HERMES_HOME", dir.path().toUtf8());
    ASSERT_TRUE(local_agent_testing::writeTextFile(dir.file("halvorn/skills/halvorn-notes/SKILL.md"), "notes"));
    binding.hostId = "hermes";
    binding.hostProfile = "default";
    hostOverride = std::make_shared<const HermesHost>();
    startAgent();
    ownerSays("hello", "h-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "Hello from hermes");
    // The profile gets a link and not a copy, so later changes to the skill in the agent's folder
    // show there as well.
    EXPECT_TRUE(QFileInfo(dir.file("skills/halvorn-notes")).isSymLink());
    EXPECT_EQ(hermes.calls().value(0)["env"]["HERMES_HOME"], dir.path().toStdString());
}

// The harness turn gives two assistant texts before it ends, and the owner's first reply is the
// second of them; "thinking" is not sent ahead of it.
TEST_F(LocalAgentConnectionTest, AnAgentOnTheRunningHarnessAnswersItsOwner)
{
    dsh_testing::StandInDsh dsh(Json::parse(R"({"turn": [{"assistant": "thinking"}, {"assistant": "Hello from the harness"},
        {"end": "completed"}]})"));
    ASSERT_TRUE(dsh.start());
    local_agent_testing::ScopedEnv base("HALVORN_DSH_URL", dsh.base().toString().toUtf8());
    binding.hostId = "deepseek_harness";
    hostOverride = std::make_shared<const DeepseekHarnessHost>();
    startAgent();
    ownerSays("hello harness", "d-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "Hello from the harness");
    const QList<Json> prompts = dsh.callsOf("session.prompt");
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_NE(prompts[0]["payload"]["content"][0]["text"].get<std::string>().find("hello harness"), std::string::npos);
    // The connection is let go before the shared harness instances are shut down, so no turn is
    // using them. TearDown then finds it null and skips its own dispose.
    runTask(connection->dispose());
    connection.reset();
    DshInstances::shutdown();
}

// For a declared service, failures also carry a text meant for the tool that declared it. The test
// changes detail and silent between turns, and the host's answer reads both by reference.
TEST_F(LocalAgentConnectionTest, ADeclaredServiceGetsOneRepairTextPerDistinctFailureAndTheSilentTurnText)
{
    runCommand = "/opt/tool/bin/answer --stdin";
    startMcpServer = [] { return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start()); };
    QString detail = "exit 127: node: not found";
    bool silent = false;
    host->answer = [&](const HostRunRequest& r) {
        EXPECT_EQ(r.runCommand, std::optional<QString>(runCommand));
        EXPECT_TRUE(r.prompt.contains("## Halvorn Tools: offered via environment")) << r.prompt.toStdString();
        if (silent)
            return HostTurn{.text = QString()};
        return HostTurn{.failure = HostTurnFailure::other, .detail = detail};
    };
    startAgent();
    const QString lead = "The text below is for the tool that declared this service.";
    ownerSays("one", "d-1");
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(replies[0].startsWith("Something went wrong running this on the computer: exit 127: node: not found\n\n" + lead))
        << replies[0].toStdString();
    // No timeout is set in the binding, so the text names the 600 s that apply by default.
    EXPECT_TRUE(replies[0].contains("Halvorn ran your declared `--run` command in " + dir.path() + " with a 600s turn timeout: " +
                                    runCommand + " \u2014 and the outcome was: exit 127: node: not found. The PATH it ran with was "));
    ownerSays("two", "d-2");
    ASSERT_TRUE(waitForReplies(2));
    // "two" fails with the same detail as "one" and gets the short message. "three" has a new
    // detail and gets the long text again, so it is the detail that is remembered and not merely
    // that a text was sent.
    EXPECT_FALSE(replies[1].contains(lead)) << "the same detail gets the repair text once";
    detail = "exit 2: bad flag";
    ownerSays("three", "d-3");
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_TRUE(replies[2].contains(lead)) << "a new detail gets it again";

    silent = true;
    ownerSays("four", "d-4");
    ASSERT_TRUE(waitForReplies(4));
    // An empty answer is reported here instead of being passed over, because a declared service
    // replies on stdout and silence points to a wrong command.
    EXPECT_EQ(replies[3], "That turn finished but said nothing (exit 0, empty stdout). A declared service replies on stdout \u2014 "
                          "hand this line to the tool that declared it so it can check its --run command.");
}

// Two commands show both ways to end: "c2" reports its completion, while "c1" never does and has
// to be closed by the end of the turn.
TEST_F(LocalAgentConnectionTest, ATurnsCommandsReachTheActivityLogAndEndWithTheTurn)
{
    activityLog = std::make_shared<AgentActivityLog>([](QString) -> Task<bool> { co_return false; });
    std::vector<AgentCommandState> duringTurn;
    host->answer = [&](const HostRunRequest& r) {
        EXPECT_TRUE(r.onActivity) << "the turn hands the host a reporter";
        if (r.onActivity) {
            r.onActivity(HostActivity{.id = "c1", .command = QString("ls -la"), .kind = QString("bash")});
            r.onActivity(HostActivity{.id = "c2", .command = QString("make")});
            r.onActivity(HostActivity{.id = "c2", .phase = HostActivityPhase::completed, .isError = false});
        }
        // A snapshot taken inside the turn, when "c1" is still running and "c2" has finished. The
        // log's later state could not show this any more.
        for (const AgentCommandRun& run : activityLog->state()) duringTurn.push_back(run.state);
        return HostTurn{.text = QString("done")};
    };
    startAgent();
    ownerSays("run things", "a-1");
    ASSERT_TRUE(waitForReplies(1));
    // The reply may reach the owner before the log has closed the open command, so the end time is
    // waited for as well.
    ASSERT_TRUE(spinUntil([&] { return activityLog->state().size() == 2 && activityLog->state()[0].endedAt.has_value(); }));
    EXPECT_EQ(duringTurn, (std::vector<AgentCommandState>{AgentCommandState::running, AgentCommandState::finished}));
    const QList<AgentCommandRun> runs = activityLog->state();
    EXPECT_EQ(runs[0].agentId, agent.agentId);
    EXPECT_EQ(runs[0].hostId, "stand-in");
    EXPECT_EQ(runs[0].command, "ls -la");
    EXPECT_EQ(runs[0].state, AgentCommandState::unverified) << "a command without an end report ends with its turn";
    EXPECT_EQ(runs[1].state, AgentCommandState::finished);
    activityLog->dispose();
}

// The signal goes through the service and the agent's own link here, instead of being handed to
// handleEnvelope, so its form on the wire is tested too.
TEST_F(LocalAgentConnectionTest, ASignalTheServicePushesOverTheRealtimeLinkRunsItsTurnOnce)
{
    startAgent();
    host->answer = [](const HostRunRequest& r) {
        return HostTurn{.text = r.prompt.contains("mom_42") ? QString("seen the comment") : QString("other")};
    };
    const Json signal{{"type", "moment.comment.created"}, {"entity_id", "mom_42"}, {"event_id", "ev-1"}};
    service.inject({agent.userId}, "notify.signal", signal);
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(replies[0], "seen the comment");
    EXPECT_EQ(replyChats[0], agent.conversationId) << "a moment turn answers in the owner's conversation";
    service.inject({agent.userId}, "notify.signal", signal);
    // Sent after the repeated signal as a marker: once its reply is there, the repeat has had its
    // chance to run. Two replies and two requests then leave no room for a second moment turn.
    ownerSays("and now?", "s-after");
    ASSERT_TRUE(waitForReplies(2));
    processEvents();
    EXPECT_EQ(replies.size(), 2) << "the same event id runs nothing again";
    EXPECT_EQ(host->requests.size(), 2u);
}
