// The chat and social tools as a coding host calls them during a turn: through the turn's
// token on the real loopback tool server, against the local chat service, with the owner
// signed in on a second realtime connection.
#include "app/features/local_agents/logic/connection/local_agent_connection.h"

#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "platform/http/http_client.h"
#include "platform/time/virtual_clock.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/dsh_instance.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"
#include "tests/app/core/services/local_agent/agent_stand_in.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// The encryption switch given to the owner's client. It stays off, so the tests can read message
// fragments as plain JSON.
class ToolsTestPlain : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

struct ToolsTestCall {
    std::string name;
    Json arguments = Json::object();
};

// What one call returned: the first content item's text, or the raw body when the reply carried no
// result.
struct ToolsTestAnswer {
    QString text;
    bool isError = false;
};

// Calls the scripted tools of each turn in order through the turn's surface, then answers
// with the turn's text.
class ToolScriptHost : public LocalAgentHost {
public:
    QString id() const override { return "stand-in"; }
    QString displayName() const override { return "Stand-in"; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    QCoro::Task<HostProbe> probe() const override { co_return HostProbe{HostProbeState::ready}; }
    // Plays one owner turn: takes the next script, lists the tools, makes the calls one after
    // another over HTTP and returns reply. It returns early without recording anything when there
    // is no surface or when listsTools is false; otherwise it adds exactly one entry to answers,
    // even for an empty script, and the tests count those entries.
    QCoro::Task<HostTurn> run(HostRunRequest request) const override
    {
        // Copied before the erase below, which destroys the queued original. With nothing queued
        // the turn still lists the tools and replies.
        const std::vector<ToolsTestCall> script = turns.empty() ? std::vector<ToolsTestCall>() : turns.front();
        if (!turns.empty()) turns.erase(turns.begin());
        if (!request.toolSurface) co_return HostTurn{.text = QString("no tools")};
        if (!listsTools) co_return HostTurn{.text = reply, .advisory = advisory};
        // This reference stays in use across the awaits, so two turns must not overlap: a second
        // emplace_back could move the vector's storage under it.
        std::vector<ToolsTestAnswer>& out = answers.emplace_back();
        // Listing comes first, as in an MCP client; a turn that skips it makes the connection add
        // a note after the reply.
        Task<void> listing = rpc(*request.toolSurface, Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "tools/list"}}, nullptr);
        co_await std::move(listing);
        for (const ToolsTestCall& call : script) {
            ToolsTestAnswer answer;
            Json body{{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "tools/call"},
                      {"params", {{"name", call.name}, {"arguments", call.arguments}}}};
            Task<void> calling = rpc(*request.toolSurface, std::move(body), &answer);
            co_await std::move(calling);
            // Added as soon as its call returns, so the entry's size tells a test how many calls
            // are finished while the turn is still running.
            out.push_back(answer);
        }
        co_return HostTurn{.text = reply};
    }

    // Posts one JSON-RPC request with the turn's bearer token. Surface and body are taken by value
    // because they have to live in the coroutine frame across the send. A null answer means the
    // caller only wants the request made; otherwise the pointer must stay valid until the task
    // ends.
    static QCoro::Task<void> rpc(HostToolSurface surface, Json body, ToolsTestAnswer* answer)
    {
        HttpClient client{{}};
        HttpRequestOptions r = HttpRequestOptions::withJson("POST", surface.endpoint.toString(), body);
        r.headers.set("Authorization", "Bearer " + surface.token.toUtf8());
        // An error status is then read as an answer below instead of ending the send with a
        // failure.
        r.acceptAnyStatus = true;
        // Ten minutes (600,000 ms), since an ask_owner call stays open until the owner has
        // replied.
        r.receiveTimeoutMs = 600'000;
        Task<HttpClientResponse> sending = client.send(std::move(r));
        const HttpClientResponse response = co_await std::move(sending);
        if (!answer) co_return;
        const Json j = response.json().value_or(Json());
        const Json* result = json::find(j, "result");
        // A JSON-RPC error has no result member. The whole body becomes the text, so a failed
        // expectation prints what the server said.
        if (!result) {
            answer->text = QString::fromUtf8(response.body);
            answer->isError = true;
            co_return;
        }
        answer->text = QString::fromStdString((*result)["content"][0]["text"].get<std::string>());
        answer->isError = result->value("isError", false);
    }

    // Both lists are mutable because run is const in the host interface yet consumes a script and
    // records answers.
    mutable std::vector<std::vector<ToolsTestCall>> turns;
    mutable std::vector<std::vector<ToolsTestAnswer>> answers;
    // Also what turnReplied looks for among the owner's received messages, so a test that uses
    // another host sets it to the text that host will give.
    QString reply = "done";
    // A host whose tools never come up: it neither lists nor calls them.
    bool listsTools = true;
    std::optional<HostAdvisory> advisory;
};

// Sets up both ends of one chat: the owner as a realtime client whose received envelopes collect
// in seen, and the agent as a real LocalAgentConnection started by startAgent. Tests speak through
// ownerSays or turn, then compare what the tool calls returned with what reached the owner.
class ConnectionToolsTest : public ::testing::Test {
protected:
    // Each step needs the one before: the SMS code gives the owner's token, the token obtains a
    // connect code, and the code is exchanged for the agent's account. The agent itself is not
    // started here, so a test can prepare files or accounts and choose a host first.
    void SetUp() override
    {
        post("/auth/sms/send", {{"phone", "+15550100031"}});
        const Json session = post("/auth/sms/verify", {{"phone", "+15550100031"},
                                                       {"code", service.lastCode("+15550100031")->toStdString()}});
        ownerToken = QString::fromStdString(session["access_token"].get<std::string>());
        ownerId = QString::fromStdString(session["user"]["id"].get<std::string>());
        const Json code = post("/agents/connect-codes", Json::object(), ownerToken);
        agent = runTask(api->connect(QString::fromStdString(code["code"].get<std::string>()), "stand-in"));
        const QString token = ownerToken;
        owner = std::make_unique<WsV2Client>(
            []() -> Task<QString> { co_return QString("d-owner-tools"); },
            [this]() -> Task<std::shared_ptr<WsChannelAdapter>> { co_return openWsChannel(QUrl(fake.wsUrl())); },
            plain, [token]() -> Task<std::optional<QString>> { co_return std::optional<QString>(token); });
        // Listening starts before connect so no early envelope is lost. Only the agent's envelopes
        // are kept, so the owner's own messages never count as replies.
        ownerSub = owner->envelopes().listen([this](const Envelope& e) {
            if (e.sender && e.sender->id == agent.userId) seen.push_back(e);
        });
        runTask(owner->connect());
        ASSERT_EQ(owner->status(), WsConnStatus::connected);
    }
    // Binds the activated account to a host and connects it. Without bound, the scripted host is
    // used; a test that passes another host passes its hostId too. The fixture's temporary
    // directory is the workdir, where the transcript is later read.
    void startAgent(std::shared_ptr<const LocalAgentHost> bound = nullptr, const QString& hostId = "stand-in")
    {
        LocalAgentBinding binding;
        binding.agentId = agent.agentId;
        binding.userId = agent.userId;
        binding.ownerId = agent.ownerId;
        binding.conversationId = agent.conversationId;
        binding.hostId = hostId;
        binding.workdir = dir.path();
        binding.nickname = "Helper";
        binding.accessToken = agent.accessToken;
        binding.refreshToken = agent.refreshToken;
        LocalAgentConnectionDeps deps;
        deps.host = bound ? bound : std::shared_ptr<const LocalAgentHost>(host);
        deps.api = api;
        deps.binding = binding;
        deps.startMcpServer = [] { return std::shared_ptr<LocalMcpServer>(LocalMcpServer::start()); };
        connection = std::make_shared<LocalAgentConnection>(deps);
        runTask(connection->connect());
        ASSERT_TRUE(spinUntil([&] { return connection->isRealtimeConnected(); }));
    }
    void TearDown() override
    {
        // Null when the test never started the agent or has already disposed of it. The agent goes
        // first, while the owner's client is still there, and the last call drains events left
        // over from both.
        if (connection) runTask(connection->dispose());
        owner->close();
        processEvents();
    }

    // Sends a plain HTTP request and returns the data member of the reply. Error statuses do not
    // throw and a body that is not JSON gives null, so a failed call shows up only where its value
    // is used. An empty token leaves the Authorization header out, as for signing in.
    Json call(const QByteArray& method, const QString& path, const Json& body, const QString& token)
    {
        HttpRequestOptions r = HttpRequestOptions::withJson(method, path, body);
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
        r.acceptAnyStatus = true;
        return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
    }
    Json post(const QString& path, const Json& body, const QString& token = {}) { return call("POST", path, body, token); }

    // Sends a text as the owner. The caller picks messageId, which lets a test name the message
    // again later, as the reaction check does with m-media.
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

    // Runs one owner message's turn with these tool calls and answers what the tools said.
    std::vector<ToolsTestAnswer> turn(std::vector<ToolsTestCall> calls, const QString& messageId)
    {
        const size_t before = host->answers.size();
        host->turns.push_back(std::move(calls));
        ownerSays("go", messageId);
        bool replied = false;
        // turnReplied marks the reply as taken when it finds one, so a second call would answer
        // false. The flag keeps the first success in case the condition is evaluated again.
        // Waiting for the reply as well as the new entry means the calls of the turn have
        // finished.
        EXPECT_TRUE(spinUntil([&] { return replied || (replied = host->answers.size() > before && turnReplied()); }));
        return host->answers.size() > before ? host->answers.back() : std::vector<ToolsTestAnswer>();
    }
    // Looks for an agent message whose text is reply and whose trace id was not taken before.
    // Several turns answer "done", so the text alone would let a second turn end on the reply of
    // the first. Messages without a trace id share the empty key and count once.
    bool turnReplied()
    {
        for (const Envelope& e : seen)
            if (e.event == "message.send" && fragmentText(e, 0) == host->reply && !repliesTaken.contains(e.traceId.value_or(QString()))) {
                repliesTaken.insert(e.traceId.value_or(QString()));
                return true;
            }
        return false;
    }
    // Empty both when the fragment does not exist and when it has no text, as for an image.
    static QString fragmentText(const Envelope& e, size_t index)
    {
        const Json* fragments = json::find(e.payload["message"]["body"], "fragments");
        if (!fragments || fragments->size() <= index) return {};
        return QString::fromStdString((*fragments)[index].value("text", ""));
    }
    std::vector<Envelope> sent(const QString& event) const
    {
        std::vector<Envelope> out;
        for (const Envelope& e : seen)
            if (e.event == event) out.push_back(e);
        return out;
    }

    VirtualClock clock;
    ScopedClock useClock{clock};
    // Declared ahead of service, http and api, which are all built from it.
    testsupport::FakeChatService fake;
    testsupport::LocalChatService service{fake};
    testsupport::TempDir dir;
    HttpClient http{{.baseUrl = fake.baseUrl()}};
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin());
    std::shared_ptr<ToolScriptHost> host = std::make_shared<ToolScriptHost>();
    ToolsTestPlain plain;
    QString ownerToken, ownerId;
    AgentActivation agent;
    std::unique_ptr<WsV2Client> owner;
    Broadcast<Envelope>::Subscription ownerSub;
    std::vector<Envelope> seen;
    QSet<QString> repliesTaken;
    std::shared_ptr<LocalAgentConnection> connection;
};

} // namespace

// One turn runs eleven calls and the test compares three views of them: the text each tool
// returned, the messages the owner received, and the agent's transcript.
TEST_F(ConnectionToolsTest, MediaTextsAndReactionsReachTheOwnersChat)
{
    startAgent();
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.file("chart.png")));
    // The upper-case extension checks that the media type is found regardless of case: the owner
    // must receive text/plain.
    QFile notes(dir.file("Notes.TXT"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("weekly numbers\n");
    notes.close();
    // No extension, so the type cannot come from the name and send_voice has to fall back to
    // audio/wav.
    QFile clip(dir.file("clip"));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(2000, '\1'));
    clip.close();

    // Answers keep the order of the calls, so a[n] belongs to row n counted from zero. The first
    // duration is given as the string "1500", and it must still arrive as the number 1500.
    const std::vector<ToolsTestAnswer> a = turn(
        {{"send_image", {{"path", dir.file("chart.png").toStdString()}, {"caption", "the chart"}}},
         {"send_file", {{"path", dir.file("Notes.TXT").toStdString()}}},
         {"send_voice", {{"path", dir.file("clip").toStdString()}, {"duration_ms", "1500"}}},
         {"send_voice", {{"path", dir.file("clip").toStdString()}}},
         {"react_message", Json::object()},
         {"send_message", {{"text", "a note of my own"}}},
         {"send_message", {{"text", "x"}, {"chat_id", "usr_1"}}},
         {"send_message", {{"text", "x"}, {"chat_id", "cnv_../../users/me"}}},
         {"send_file", {{"path", dir.file("missing.pdf").toStdString()}}},
         {"list_conversations", Json::object()},
         {"list_group_members", Json::object()}},
        "m-media");
    ASSERT_EQ(a.size(), 11u);
    EXPECT_TRUE(a[0].text.startsWith("Sent: image chart.png (")) << a[0].text.toStdString();
    EXPECT_TRUE(a[0].text.endsWith(", the server identified it as image).")) << a[0].text.toStdString();
    // 15 B is the length of "weekly numbers" plus its newline: 14 + 1.
    EXPECT_EQ(a[1].text, "Sent: file Notes.TXT (15 B, the server identified it as file).");
    EXPECT_EQ(a[2].text, "Sent: voice message clip (1.5s).");
    EXPECT_EQ(a[3].text, "Sent: voice message clip. No duration_ms was given, so the bubble will show 0 seconds — pass the "
                         "duration (in milliseconds) next time.");
    // Called without arguments: the target falls back to the message that began the turn and the
    // emoji to 👍.
    EXPECT_EQ(a[4].text, "Reacted 👍. If there is nothing else to say, output only <halvorn:no-reply/> for this turn.");
    EXPECT_EQ(a[5].text, "Sent to the current conversation.");
    EXPECT_TRUE(a[6].isError);
    EXPECT_TRUE(a[6].text.startsWith("Failed: The destination must be a cnv_ conversation id, not a user id."));
    // The cnv_ prefix alone is not enough; the slashes and dots after it make the id invalid.
    EXPECT_EQ(a[7].text, "Failed: Unrecognised chat_id: cnv_../../users/me. It should be a cnv_ conversation id "
                         "(list_conversations has them).");
    EXPECT_TRUE(a[8].text.startsWith("Failed: No such file: ")) << a[8].text.toStdString();
    EXPECT_TRUE(a[9].text.contains(agent.conversationId + "  [direct]  ")) << a[9].text.toStdString();
    EXPECT_TRUE(a[9].text.endsWith("  ← current conversation")) << a[9].text.toStdString();
    EXPECT_TRUE(a[10].text.startsWith(ownerId + "  ")) << "a direct chat lists the owner, not the agent itself";

    // What the owner's device received: caption before the image, the media types, the duration.
    const std::vector<Envelope> messages = sent("message.send");
    // Six messages: image, file, two voice messages, the note from send_message and the turn's
    // reply. The indexes below hold because refused calls send nothing in between.
    ASSERT_GE(messages.size(), 6u);
    const Json& image = messages[0].payload["message"]["body"]["fragments"];
    ASSERT_EQ(image.size(), 2u);
    EXPECT_EQ(image[0], (Json{{"kind", "text"}, {"text", "the chart"}}));
    EXPECT_EQ(image[1]["kind"], "image");
    EXPECT_EQ(image[1]["mime"], "image/png");
    EXPECT_EQ(messages[1].payload["message"]["body"]["fragments"][0]["mime"], "text/plain");
    const Json& voice = messages[2].payload["message"]["body"]["fragments"][0];
    EXPECT_EQ(voice["mime"], "audio/wav") << "a name without an extension takes the tool's fallback";
    EXPECT_EQ(voice["duration"], 1500);
    // A missing duration is left out of the payload, not sent as zero.
    EXPECT_FALSE(messages[3].payload["message"]["body"]["fragments"][0].contains("duration"));
    EXPECT_EQ(fragmentText(messages[4], 0), "a note of my own");
    const std::vector<Envelope> reactions = sent("message.reaction");
    ASSERT_EQ(reactions.size(), 1u);
    EXPECT_EQ(reactions[0].payload, (Json{{"target_message_id", "m-media"}, {"emoji", "👍"}, {"removed", false}}));

    // Sent media and the tool's own text are in the agent's transcript; the media's bytes too.
    TranscriptStore transcripts(dir.path());
    // Entries may land after the reply has arrived, so the test waits for six of the agent's own:
    // four media, the note and the reply.
    ASSERT_TRUE(spinUntil([&] {
        const QList<TranscriptEntry> entries = runTask(transcripts.recent(agent.conversationId, 100000));
        return std::count_if(entries.begin(), entries.end(), [](const TranscriptEntry& t) { return t.role == TranscriptRole::self; }) >= 6;
    }));
    const QList<TranscriptEntry> entries = runTask(transcripts.recent(agent.conversationId, 100000));
    QStringList selfTexts;
    for (const TranscriptEntry& t : entries)
        if (t.role == TranscriptRole::self) selfTexts << t.text;
    // A captioned image is stored under its caption; a file without one is stored as its kind and
    // name.
    EXPECT_TRUE(selfTexts.contains("the chart"));
    EXPECT_TRUE(selfTexts.contains("[file] Notes.TXT"));
    EXPECT_TRUE(selfTexts.contains("a note of my own"));
}

// Two tools that change how a turn runs: mention_message takes the place of the reply, and
// ask_owner holds the turn open until the owner answers.
TEST_F(ConnectionToolsTest, AMentionIsTheTurnsReplyAndAskOwnerWaitsForThePick)
{
    startAgent();
    // The mention message is the reply: the host's own text is not sent after it.
    host->reply = "the body again";
    Json mentions = Json::array();
    // The same person is given twice, under user_id and under userId, and must come out as one
    // mention. The @ in the display name is removed as well.
    mentions.push_back(Json{{"user_id", ownerId.toStdString()}, {"display", "@Owner"}});
    mentions.push_back(Json{{"userId", ownerId.toStdString()}, {"display", "Twice"}});
    // turn cannot be used here: it waits for the host's own text, which this turn must not send.
    // The test watches answers instead.
    host->turns.push_back(std::vector<ToolsTestCall>{ToolsTestCall{"mention_message", Json{{"mentions", mentions}, {"text", "your turn"}}}});
    ownerSays("go", "m-mention");
    ASSERT_TRUE(spinUntil([&] { return host->answers.size() == 1 && host->answers[0].size() == 1; }));
    EXPECT_EQ(host->answers[0][0].text, "Sent, mentioning: Owner. That message is already in the group, so do not return "
                                        "the body again this turn.");
    // Gives a wrongly sent second message the chance to arrive before the count.
    processEvents();
    const std::vector<Envelope> mention = sent("message.send");
    ASSERT_EQ(mention.size(), 1u) << "no second reply";
    const Json& message = mention[0].payload["message"];
    EXPECT_EQ(message["body"]["fragments"],
              Json::parse(R"([{"kind":"mention","user_id":")" + ownerId.toStdString() +
                          R"(","display":"Owner"},{"kind":"text","text":" your turn"}])"));
    EXPECT_EQ(message["context"]["mentions"].size(), 1u);

    // ask_owner: five options are refused; two go out as a card and the owner's "2" answers.
    host->reply = "asked";
    Json twoOptions = Json::array();
    twoOptions.push_back("keep");
    twoOptions.push_back(Json{{"label", "redo"}, {"danger", true}});
    host->turns.push_back(std::vector<ToolsTestCall>{
        ToolsTestCall{"ask_owner", Json{{"question", "Which?"}, {"options", Json::array({"a", "b", "c", "d", "e"})}}},
        ToolsTestCall{"ask_owner", Json{{"question", "Keep or redo?"}, {"options", twoOptions}}}});
    ownerSays("decide", "m-ask");
    // The card must be out before the owner answers, or "2" would find no open question.
    ASSERT_TRUE(spinUntil([&] {
        for (const Envelope& e : sent("message.send"))
            if (fragmentText(e, 0).contains("Keep or redo?")) return true;
        return false;
    }));
    ownerSays("2", "m-ask-answer");
    // The second result appears only after the pick, since the tool call does not return while the
    // question is open.
    ASSERT_TRUE(spinUntil([&] { return host->answers.size() == 2 && host->answers[1].size() == 2; }));
    EXPECT_TRUE(host->answers[1][0].text.startsWith("Failed: At most 4 options are allowed and you gave 5"));
    // The owner counts from one, so "2" picks redo.
    EXPECT_EQ(host->answers[1][1].text, "The owner chose \"redo\" (option 2). Go with that.");
}

// Walks one agent through three gate settings: held for approval, denied, then allowed. The later
// turns work on the moment posted once the gate is open, so the turns depend on their order.
TEST_F(ConnectionToolsTest, SocialToolsActAsTheAgentsOwnAccountBehindTheOwnersGate)
{
    post("/auth/sms/send", {{"phone", "+15550100032"}});
    const Json sam = post("/auth/sms/verify", {{"phone", "+15550100032"}, {"code", service.lastCode("+15550100032")->toStdString()}});
    const QString samId = QString::fromStdString(sam["user"]["id"].get<std::string>());
    startAgent();
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(dir.file("view.jpg")));
    // The service holds an agent's post for the owner by default.
    std::vector<ToolsTestAnswer> a = turn({{"list_moments", Json::object()},
                                           {"create_moment", {{"text", "hello world"}}},
                                           {"create_moment", Json::object()},
                                           {"create_moment", {{"image_paths", Json::array({dir.file("view.jpg").toStdString(),
                                                                                           dir.file("gone.jpg").toStdString()})}}}},
                                          "s-1");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].text, "(no moments yet)");
    EXPECT_FALSE(a[1].isError) << "a held action is a normal result";
    EXPECT_TRUE(a[1].text.startsWith("\"post a moment\" needs the owner's approval — an approval card has been sent to their "
                                     "private chat.")) << a[1].text.toStdString();
    EXPECT_EQ(a[2].text, "Failed: Give at least one of text or image_paths.");
    EXPECT_TRUE(a[3].text.startsWith("Failed: No such file: ")) << "the second image is missing: nothing is posted";

    const QString agentId = agent.agentId;
    // Sent with the owner's token. The running agent is not restarted; the next turn already meets
    // the new setting.
    call("PATCH", "/agents/" + agentId + "/permissions", Json{{"moment.publish", "deny"}}, ownerToken);
    a = turn({{"create_moment", {{"text", "hello world"}}}}, "s-2");
    EXPECT_EQ(a.at(0).text, "\"post a moment\" is forbidden by the owner's permission settings, so it cannot be done. Tell "
                            "the user plainly; do not route around it.");

    // The owner allows every social action of the agent.
    Json allowed = Json::object();
    for (const char* operation : {"friend.add", "friend.accept", "friend.remove", "moment.publish", "moment.comment",
                                  "moment.delete", "moment.react"})
        allowed[operation] = "allow";
    call("PATCH", "/agents/" + agentId + "/permissions", allowed, ownerToken);
    a = turn({{"create_moment", {{"text", "hello world"}, {"image_paths", Json::array({dir.file("view.jpg").toStdString()})}}},
              {"list_moments", {{"limit", 5}}}},
             "s-3");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].text, "Moment posted (1 image(s)).");
    EXPECT_TRUE(QRegularExpression("^#[0-9]+ ").match(a[1].text).hasMatch()) << "the service's decimal id: " << a[1].text.toStdString();
    EXPECT_FALSE(a[1].text.contains(agent.userId)) << "the author shows by nickname";
    EXPECT_TRUE(a[1].text.contains("  1 image(s)  💬0  ❤0\n  hello world")) << a[1].text.toStdString();
    // Cuts the id from the listing's first word: a line starting "#12 " gives "12".
    const QString momentId = a[1].text.section(QLatin1Char(' '), 0, 0).mid(1);

    // The order carries meaning: the comment and reaction come before get_moment so that its
    // counts read 1 and 1, and requests are listed once before and once after one is sent.
    a = turn({{"create_moment_comment", {{"moment_id", momentId.toStdString()}, {"text", "first"}}},
              {"create_moment_comment", {{"moment_id", momentId.toStdString()}, {"text", "x"}, {"reply_to_comment_id", "abc"}}},
              {"toggle_moment_reaction", {{"moment_id", momentId.toStdString()}}},
              {"get_moment", {{"moment_id", momentId.toStdString()}}},
              {"get_moment", {{"moment_id", "../users/me"}}},
              {"delete_moment", Json::object()},
              {"list_account_friends", Json::object()},
              {"list_friend_requests", {{"direction", "OUTGOING"}}},
              {"send_friend_request", {{"user_id", samId.toStdString()}, {"greeting", "hi, it's me"}}},
              {"list_friend_requests", {{"direction", "outgoing"}}},
              {"update_account_profile", {{"nickname", "Scout"}, {"bio", "a helper"}}},
              {"update_account_profile", Json::object()},
              {"register_app", {{"name", "Board"}, {"app_id", "board"}, {"url", "https://x.example"}}},
              {"register_app", {{"name", "Board"}, {"app_id", "app-1"}, {"url", "ftp://x"}}},
              {"no_such_tool", Json::object()}},
             "s-4");
    ASSERT_EQ(a.size(), 15u);
    EXPECT_EQ(a[0].text, "Comment posted.");
    // A refused reply id posts nothing, which is why the moment below shows one comment and not
    // two.
    EXPECT_EQ(a[1].text, "Failed: reply_to_comment_id should be a comment id (a number); got: abc");
    EXPECT_EQ(a[2].text, "Reacted 👍 to this moment (react with the same one again to undo it).");
    EXPECT_TRUE(a[3].text.contains("  💬1  ❤1\n  hello world\n  #")) << a[3].text.toStdString();
    EXPECT_TRUE(a[3].text.endsWith(": first")) << a[3].text.toStdString();
    EXPECT_FALSE(a[3].text.contains(agent.userId)) << a[3].text.toStdString();
    EXPECT_EQ(a[4].text, "Failed: Invalid moment_id: ../users/me.");
    EXPECT_EQ(a[5].text, "Failed: Missing argument moment_id.") << "read inside the gate, passed on as the error";
    EXPECT_TRUE(a[6].text.startsWith(ownerId + "  ")) << "the agent's own list holds its owner: " << a[6].text.toStdString();
    EXPECT_EQ(a[7].text, "(no pending friend requests)") << "the direction matches exactly";
    EXPECT_EQ(a[8].text, "Friend request sent.");
    EXPECT_TRUE(a[9].text.contains("→ " + samId)) << a[9].text.toStdString();
    EXPECT_TRUE(a[9].text.contains("\"hi, it's me\"")) << a[9].text.toStdString();
    EXPECT_EQ(a[10].text, "Profile updated: nickname, bio.");
    EXPECT_EQ(a[11].text, "Failed: Give at least one of nickname / bio / avatar_path.");
    EXPECT_EQ(a[12].text, "Failed: app_id should be the app-… id from `zandel app create`; got: board");
    EXPECT_EQ(a[13].text, "Failed: url must be a full http(s) address; got: ftp://x");
    EXPECT_EQ(a[14].text, "Failed: No such tool: no_such_tool");
    // Asked with the agent's token, to show that the profile tool changed the agent's own account.
    const Json me = call("GET", "/users/me", Json(), agent.accessToken);
    EXPECT_EQ(me.value("user", me)["nickname"], "Scout");
}

// A harness agent: the harness loads the bridge's relay through the SDK client, calls send_image
// on it, and the picture reaches the owner's chat through the agent's own tool server.
TEST_F(ConnectionToolsTest, AnAgentOnTheRunningHarnessSendsAnImageThroughTheRelay)
{
    // Skipped, not failed, where Node or the SDK is not installed.
    if (!dsh_testing::mcpLoaderAvailable()) GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(dir.file("plot.png")));
    const Json script{{"turn", Json::array({Json{{"tool", {{"name", "send_image"}, {"arguments", {{"path", dir.file("plot.png").toStdString()}}}}}},
                                            Json{{"assistant", "Here is the plot"}}, Json{{"end", "completed"}}})}};
    dsh_testing::StandInDsh dsh(script);
    ASSERT_TRUE(dsh.start());
    local_agent_testing::ScopedEnv base("HALVORN_DSH_URL", dsh.base().toString().toUtf8());
    startAgent(std::make_shared<const DeepseekHarnessHost>(), "deepseek_harness");
    // The scripted host does not run in this test; its reply field is set only so that turnReplied
    // knows the text to look for.
    host->reply = "Here is the plot";
    ownerSays("plot it", "d-plot");
    bool replied = false;
    ASSERT_TRUE(spinUntil([&] { return replied || (replied = turnReplied()); }, 60'000));
    const std::vector<Envelope> messages = sent("message.send");
    ASSERT_EQ(messages.size(), 2u) << "the image, then the reply; no tool advisory";
    const Json& image = messages[0].payload["message"]["body"]["fragments"][0];
    EXPECT_EQ(image["kind"], "image");
    EXPECT_EQ(image["name"], "plot.png");
    EXPECT_EQ(messages[0].chatId, agent.conversationId);
    // Disposed here instead of in TearDown, because dsh and the environment variable end with this
    // scope. The reset makes TearDown skip it, and the harness instances are shut down once the
    // connection no longer uses them.
    runTask(connection->dispose());
    connection.reset();
    DshInstances::shutdown();
}

// A Claude Code agent: the stand-in loads the turn's --mcp-config through the SDK client, calls
// send_image with it, and the picture reaches the owner's chat before the turn's reply.
TEST_F(ConnectionToolsTest, AClaudeCodeTurnCallsItsToolsThroughTheSdkClient)
{
    if (!dsh_testing::mcpLoaderAvailable()) GTEST_SKIP() << "needs node and scripts/install-mcp-sdk.sh";
    local_agent_testing::StandInClaude claude;
    // Node finds the SDK beside the script it runs.
    ASSERT_TRUE(QFile::copy(CLAUDE_MCP_CLIENT, claude.dir() + "/mcp_client.mjs"));
    ASSERT_TRUE(QFile::link(DSH_MCP_SDK_DIR, claude.dir() + "/node_modules"));
    local_agent_testing::ScopedEnv client("CLAUDE_STAND_IN_MCP_CLIENT", (claude.dir() + "/mcp_client.mjs").toUtf8());
    QImage picture(6, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(dir.file("graph.png")));
    const Json result{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", "Here is the graph"},
                      {"session_id", "sess-tools"}};
    // The second call names a file that does not exist, to show that a failed tool does not stop
    // the turn.
    const Json tools = Json::array({Json{{"name", "send_image"}, {"arguments", {{"path", dir.file("graph.png").toStdString()},
                                                                                 {"caption", "weekly graph"}}}},
                                    Json{{"name", "send_file"}, {"arguments", {{"path", dir.file("absent.pdf").toStdString()}}}}});
    claude.script("turn", QByteArray::fromStdString(Json{{"tools", tools}, {"stdout", Json::array({result.dump()})}, {"exit", 0}}.dump()));
    startAgent(std::make_shared<const ClaudeCodeHost>(), "claudecode");
    host->reply = "Here is the graph";
    ownerSays("graph it", "c-graph");
    bool replied = false;
    ASSERT_TRUE(spinUntil([&] { return replied || (replied = turnReplied()); }, 60'000));

    const std::vector<Envelope> messages = sent("message.send");
    ASSERT_EQ(messages.size(), 2u) << "the image, then the reply";
    const Json& fragments = messages[0].payload["message"]["body"]["fragments"];
    ASSERT_EQ(fragments.size(), 2u);
    EXPECT_EQ(fragments[0]["text"], "weekly graph");
    EXPECT_EQ(fragments[1]["kind"], "image");
    EXPECT_EQ(fragments[1]["name"], "graph.png");
    EXPECT_EQ(messages[0].chatId, agent.conversationId);

    // What the SDK client saw: the whole catalogue, the image sent, the missing file refused.
    QFile reportFile(claude.dir() + "/mcp.jsonl");
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    const Json report = json::tryParse(reportFile.readAll().trimmed().toStdString()).value_or(Json());
    ASSERT_FALSE(report.contains("error")) << report.dump();
    // Exact size of the tool catalogue; adding or removing a tool changes this number.
    EXPECT_EQ(report["tools"].size(), 30u);
    ASSERT_EQ(report["calls"].size(), 2u);
    EXPECT_TRUE(QString::fromStdString(report["calls"][0].value("text", "")).startsWith("Sent: image graph.png (")) << report.dump();
    EXPECT_TRUE(report["calls"][1].value("isError", false));
    EXPECT_TRUE(QString::fromStdString(report["calls"][1].value("text", "")).startsWith("Failed: No such file: ")) << report.dump();
}

// After the reply: a surface the host never listed gets the never-connected note naming the
// host; an advisory the host gives itself (the harness's unloaded tools) is passed on instead.
TEST_F(ConnectionToolsTest, AdvisoriesFollowTheReplyAsAMessageOfTheirOwn)
{
    startAgent();
    // run now returns before it records an answer, so turn would never see its condition met; the
    // test counts the owner's messages instead.
    host->listsTools = false;
    ownerSays("hi", "a-1");
    ASSERT_TRUE(spinUntil([&] { return sent("message.send").size() >= 2; }));
    std::vector<Envelope> messages = sent("message.send");
    EXPECT_EQ(fragmentText(messages[0], 0), "done");
    EXPECT_EQ(fragmentText(messages[1], 0),
              "(By the way: my Halvorn tools never came up this turn — so I can only reply with text right now (no images, "
              "files or voice, and I cannot ask you anything). Saying it again usually clears it; if it keeps happening, "
              "Stand-in's setup probably no longer matches its current version — open the Local Agents page in Halvorn on "
              "the computer and take a look.)");

    // Takes effect in the next turn: run copies it into the HostTurn it returns, as listsTools is
    // still false.
    host->advisory = HostAdvisory{HostAdvisoryKind::toolSurfaceNotMounted, QString("dsh")};
    ownerSays("again", "a-2");
    ASSERT_TRUE(spinUntil([&] { return sent("message.send").size() >= 4; }));
    messages = sent("message.send");
    EXPECT_EQ(fragmentText(messages[3], 0),
              "I am connected to your dsh, but my Halvorn tools did not load — so I can only reply with text right now (no "
              "images, files or voice, and I cannot ask you anything). Restarting dsh usually fixes it.");
    // Lets an extra note arrive if one was sent. Four in total means the host's own advisory
    // replaced the general note and did not join it.
    processEvents();
    EXPECT_EQ(sent("message.send").size(), 4u) << "one note per turn";
}
