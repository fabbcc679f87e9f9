// A model-service turn against a loopback chat-completions stand-in and a stand-in tool server:
// the wire form of each request, the tool loop, corrections, caps, usage, errors, the turn's
// one deadline and the owner's stop.

#include "app/core/services/local_agent/api_model_host.h"
#include "platform/log/logger.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/fake_model_service_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace fakemodel;
using testsupport::runTask;
using testsupport::spinUntil;
using testsupport::TempDir;

namespace {

// Runs turns through ApiModelHost and checks what they leave behind: the HostTurn, the requests
// the scripted service recorded, the reported activity and the day's usage in the store. The
// fixture saves the settings under the id the host carries, and turns read them from the store, so
// a test can change settings between turns. When a script runs out, its last answer is given
// again. Tests about waiting start the turn without blocking and move a virtual clock once the
// loopback has delivered the request they depend on.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

// Members are built top to bottom and torn down in reverse, so their order matters: the store
// needs the temporary directory and the secure store, and the host is made from the store.
// GoogleTest builds a new fixture for each test, so usage and activity start empty.
class ApiModelHostTest : public ::testing::Test {
protected:
    VirtualClock clock{1'700'000'000'000};
    ScopedClock useClock{clock};
    TempDir support;
    TempDir project;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    ApiServiceStore store{support.path(), secure};
    ModelService service;
    // This id is also the key of the settings and of the usage record. configure() and usage()
    // must name the same one, or they would write and read another service's data.
    std::shared_ptr<const LocalAgentHost> host =
        ApiModelHost::openAiCompatible(store)->forInstance("openai_compatible#2", QString("Work"));
    QList<HostActivity> activity;

    void SetUp() override { configure([](ApiServiceConfig&) {}); }

    // Starts from the values below and then applies the change, so nothing carries over from an
    // earlier call: after a call that raises the cap, a call that only blanks the model puts the
    // cap back to 1000.
    void configure(const std::function<void(ApiServiceConfig&)>& change)
    {
        ApiServiceConfig c;
        // The extra slashes and the blank must be trimmed by the host: the recorded path is still
        // expected to be exactly /v1/chat/completions.
        c.baseUrl = service.baseUrl() + "// ";
        c.defaultModel = "m-default";
        c.apiKey = "sk-test-secret-9876";
        c.dailyTokenCap = 1000;
        change(c);
        runTask(store.write("openai_compatible#2", c));
    }

    HostRunRequest request()
    {
        HostRunRequest r;
        r.cwd = QDir(project.path()).canonicalPath();
        r.prompt = "hi";
        r.onActivity = [this](const HostActivity& a) { activity.append(a); };
        return r;
    }

    HostTurn turn(HostRunRequest r) { return runTask(host->run(std::move(r))); }
    HostTurn turn() { return turn(request()); }
    ApiUsageDay usage() { return runTask(store.usage("openai_compatible#2")); }
    // The index counts chat requests from 0. The last message of request 1 is what the host added
    // after the first answer: a tool result or a correction.
    Json lastMessage(int chat) { return service.chats().at(chat).body["messages"].back(); }
};

TEST_F(ApiModelHostTest, RunsToolsThenAnswersAndRecordsUsage)
{
    service.script({reply(200, toolCalls({{"call_1", "memory_write", R"({"path":"owner.md","content":"Likes tea."})"}}, 30)),
                    reply(200, completion("  Noted.  ", 12))});
    const HostTurn t = turn();
    // The blanks around the answer are trimmed, and every other HostTurn field must keep its
    // default.
    EXPECT_EQ(t, HostTurn{.text = "Noted."});

    const QList<Seen> chats = service.chats();
    ASSERT_EQ(chats.size(), 2);
    EXPECT_EQ(chats[0].path, "/v1/chat/completions");
    EXPECT_EQ(chats[0].headers.value("authorization"), "Bearer sk-test-secret-9876");
    EXPECT_EQ(chats[0].headers.value("content-type"), "application/json; charset=utf-8");
    // Order counts: the body keeps its keys as inserted, since sorting would put messages before
    // model. The exact list also shows that neither temperature nor stream was sent.
    EXPECT_EQ(keysOf(chats[0].body), (std::vector<std::string>{"model", "messages", "tools"}));
    EXPECT_EQ(chats[0].body["model"], "m-default");
    EXPECT_EQ(chats[0].body["tools"].size(), 8u);
    EXPECT_EQ(chats[0].body["tools"][6]["function"]["name"], "grep_project");
    EXPECT_EQ(keysOf(chats[0].body["tools"][0]), (std::vector<std::string>{"type", "function"}));
    EXPECT_EQ(keysOf(chats[0].body["tools"][0]["function"]), (std::vector<std::string>{"name", "description", "parameters"}));

    const Json& second = chats[1].body["messages"];
    // The second request repeats the conversation and adds the tool call and its result: system,
    // user, assistant, tool. The tool message points back to the call by id, and "Likes tea."
    // gives the 10 characters reported.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0]["role"], "system");
    EXPECT_EQ(second[1], (Json{{"role", "user"}, {"content", "hi"}}));
    EXPECT_EQ(second[2]["content"], nullptr);
    EXPECT_EQ(second[2]["tool_calls"][0]["id"], "call_1");
    EXPECT_EQ(second[3], (Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "Saved owner.md (10 characters)."}}));

    // One tool call gives two events that share the call's id. The started one carries the text,
    // directory and tool name; the completed one carries the error flag.
    ASSERT_EQ(activity.size(), 2);
    EXPECT_EQ(activity[0], (HostActivity{"call_1", HostActivityPhase::started, QString("memory_write owner.md"), std::nullopt,
                                         request().cwd, QString("memory_write"), std::nullopt}));
    EXPECT_EQ(activity[1], (HostActivity{"call_1", HostActivityPhase::completed, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, false}));
    // Both requests belong to one turn, so turns is 1 while their tokens add up: 30 + 12 = 42.
    EXPECT_EQ(usage().turns, 1);
    EXPECT_EQ(usage().tokens, 42);
}

TEST_F(ApiModelHostTest, TemperatureModelAndAuthorizationFollowTheRequest)
{
    struct Case {
        std::optional<QString> character;
        std::optional<double> temperature;
    };
    // Here precise maps to 0.2 and lively to 1.0. For balanced, and for no character at all, the
    // key must be absent rather than sent with some middle value.
    const Case cases[] = {{"precise", 0.2}, {"lively", 1.0}, {"balanced", std::nullopt}, {std::nullopt, std::nullopt}};
    configure([](ApiServiceConfig& c) {
        // A key made of blanks counts as no key: the authorization header must be missing, not
        // sent with an empty Bearer value.
        c.apiKey = "   ";
        c.supportsTools = false;
    });
    service.script({reply(200, completion("ok"))});
    for (const Case& c : cases) {
        // Requests pile up across the loop; clearing them makes chats()[0] this case's request.
        service.seen.clear();
        HostRunRequest r = request();
        r.character = c.character;
        // The request's own model wins over m-default, and its blanks are trimmed off.
        r.model = "  m-chosen ";
        turn(r);
        ASSERT_EQ(service.chats().size(), 1);
        const Json body = service.chats()[0].body;
        EXPECT_EQ(body.contains("temperature"), c.temperature.has_value());
        if (c.temperature) EXPECT_EQ(body["temperature"].get<double>(), *c.temperature);
        EXPECT_EQ(body["model"], "m-chosen");
        EXPECT_FALSE(body.contains("tools"));
        EXPECT_FALSE(body.contains("stream"));
        EXPECT_FALSE(service.chats()[0].headers.contains("authorization"));
        EXPECT_TRUE(QString::fromStdString(body["messages"][0]["content"]).startsWith("## You have no tools this turn"));
    }
}

TEST_F(ApiModelHostTest, TheDailyCapIsCheckedBeforeTheTurn)
{
    service.script({reply(200, completion("ok", 5))});
    // Usage equal to the cap already refuses the turn: 1000 used of 1000 gives the detail
    // 1000/1000, and no request may reach the service.
    runTask(store.recordUsage("openai_compatible#2", 1000));
    EXPECT_EQ(turn(), (HostTurn{.failure = HostTurnFailure::quotaExhausted, .detail = QString("1000/1000")}));
    EXPECT_TRUE(service.chats().isEmpty());

    // With one token left the turn is let in, and its full 5 tokens are recorded, ending at 1005
    // against a cap of 1001.
    configure([](ApiServiceConfig& c) { c.dailyTokenCap = 1001; });
    EXPECT_EQ(turn().reply(), "ok");
    // The two turns are the one recorded by hand and this one; the refused turn added nothing. The
    // date is taken from the record itself, so it is not really checked.
    EXPECT_EQ(usage(), (ApiUsageDay{usage().date, 2, 1005}));

    // The cap is back at 1000 and 1005 tokens are used, yet the failure is not quotaExhausted: a
    // missing model is judged before the cap.
    configure([](ApiServiceConfig& c) { c.defaultModel = " "; });
    EXPECT_EQ(turn(), (HostTurn{.failure = HostTurnFailure::other, .detail = QString("service not configured")}));
}

TEST_F(ApiModelHostTest, ErrorAnswersBecomeFailuresAndNothingLogsTheKey)
{
    std::string printed;
    // The hook writes into a local string, so the previous hook must be back in place before the
    // test ends. A failing ASSERT in between would return early and leave the hook referring to a
    // dead string; EXPECT does not return.
    PrintHook previous = setPrintHook([&](const std::string& line) { printed += line + "\n"; });
    struct Case {
        Answer answer;
        HostTurn expected;
    };
    // The detail comes from error.message, else from a top-level message, else from the trimmed
    // body. An empty body depends on the status: 500 gives "empty response", 200 gives "". In this
    // table 401 and 403 alone mean not logged in. The last case, content given as a list of parts,
    // ends with neither a text nor a failure.
    const Case cases[] = {
        {apiError(401, "Invalid key"), {.failure = HostTurnFailure::notLoggedIn, .detail = QString("Invalid key")}},
        {apiError(403, "Forbidden region"), {.failure = HostTurnFailure::notLoggedIn, .detail = QString("Forbidden region")}},
        {apiError(429, "Rate limit reached", "rate_limit_error"),
         {.failure = HostTurnFailure::other, .detail = QString("Rate limit reached")}},
        {raw(502, "  bad gateway \n"), {.failure = HostTurnFailure::other, .detail = QString("bad gateway")}},
        {raw(500, ""), {.failure = HostTurnFailure::other, .detail = QString("empty response")}},
        {raw(200, ""), {.failure = HostTurnFailure::other, .detail = QString("")}},
        {raw(200, "[1,2]"), {.failure = HostTurnFailure::other, .detail = QString("[1,2]")}},
        // A null "message" is no message: the next place or the body is read instead.
        {raw(500, R"({"error":{"message":null},"message":"Upstream down"})"),
         {.failure = HostTurnFailure::other, .detail = QString("Upstream down")}},
        {raw(500, R"({"error":"","message":null})"),
         {.failure = HostTurnFailure::other, .detail = QString(R"({"error":"","message":null})")}},
        {reply(200, completion(Json::array({Json{{"type", "text"}, {"text", "hi"}}}))), HostTurn{}},
    };
    for (const Case& c : cases) {
        service.script({c.answer});
        EXPECT_EQ(turn(), c.expected) << c.expected.detail.value_or("<none>").toStdString();
    }
    EXPECT_EQ(usage().turns, 0); // no answer reported tokens
    setPrintHook(previous);
    // Searching for the first part of the key also catches a log line that cuts the key short.
    EXPECT_EQ(printed.find("sk-test-secret"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Bearer"), std::string::npos) << printed;
}

TEST_F(ApiModelHostTest, AnUnreachableEndpointIsDescribed)
{
    // Listening and then closing yields an address on this machine where nothing answers. The
    // origin is read first, while the server still holds its port.
    HttpServer closed([](HttpRequest) -> Task<HttpResponse> { co_return HttpResponse::empty(200); });
    ASSERT_TRUE(closed.listen());
    const QString origin = closed.origin();
    closed.close();
    configure([&](ApiServiceConfig& c) { c.baseUrl = origin; });
    const HostTurn t = turn();
    EXPECT_EQ(t.failure, HostTurnFailure::other);
    EXPECT_TRUE(t.detail->startsWith("could not reach the endpoint: ")) << t.detail->toStdString();
}

TEST_F(ApiModelHostTest, AFalseWriteClaimIsCorrectedOnce)
{
    // Both answers claim a write and no tool was called. The first brings a correction; the second
    // is returned as it stands, so a model that insists cannot keep the turn going.
    service.script({reply(200, completion("I've saved that to your notes.")), reply(200, completion("I have saved it."))});
    EXPECT_EQ(turn().reply(), "I have saved it.");
    ASSERT_EQ(service.chats().size(), 2);
    const Json messages = service.chats()[1].body["messages"];
    // Index 0 is the system message and 1 the prompt. The model's claim stays in the conversation,
    // and the correction follows it.
    EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "I've saved that to your notes."}}));
    EXPECT_TRUE(QString::fromStdString(messages[3]["content"]).startsWith("You said that was recorded, but you did not call"));

    // A denial next to the claim, or a write tool called in the turn, needs no correction.
    service.seen.clear();
    service.script({reply(200, completion("It was not saved: I failed to write it."))});
    turn();
    EXPECT_EQ(service.chats().size(), 1);
    service.seen.clear();
    // The edit fails because x.md does not exist, yet the claim after it is accepted: what counts
    // is that a write tool was called, not that it succeeded.
    service.script({reply(200, toolCalls({{"c1", "memory_edit", R"({"path":"x.md","old_text":"a","new_text":"b"})"}})),
                    reply(200, completion("I have updated the file."))});
    EXPECT_EQ(turn().reply(), "I have updated the file.");
    EXPECT_EQ(service.chats().size(), 2);
    EXPECT_EQ(lastMessage(1)["content"], "Failed: Bad state: No memory file at x.md. Use memory_write to create it.");
}

TEST_F(ApiModelHostTest, ALeakedToolCallIsCorrectedOnce)
{
    // The single scripted answer repeats, so the model leaks the same call twice. After one
    // correction the text is returned, even though it is still a leaked call.
    service.script({reply(200, completion("memory_read(path=\"owner.md\")"))});
    EXPECT_EQ(turn().reply(), "memory_read(path=\"owner.md\")");
    ASSERT_EQ(service.chats().size(), 2);
    EXPECT_TRUE(QString::fromStdString(lastMessage(1)["content"]).startsWith("That tool call was sent as message text"));
}

TEST_F(ApiModelHostTest, TheToolLoopEndsAfterThirteenRequests)
{
    // The model asks for a tool each time at 1 token a request, so 13 requests cost 13 tokens.
    // Twelve rounds of tools run, each with a started and a completed event: 24 in all.
    service.script({reply(200, toolCalls({{"c", "memory_search", R"({"query":"tea"})"}}, 1))});
    EXPECT_EQ(turn(), (HostTurn{.failure = HostTurnFailure::other, .detail = QString("tool loop did not converge")}));
    EXPECT_EQ(service.chats().size(), ApiModelHost::kMaxRequests);
    // The calls of the thirteenth answer do not run.
    EXPECT_EQ(activity.size(), 2 * (ApiModelHost::kMaxRequests - 1));
    EXPECT_EQ(usage().tokens, 13);
}

TEST_F(ApiModelHostTest, TheThirteenthAnswerIsTakenWithoutCorrection)
{
    // Twelve tool rounds use up all requests but one. The last answer claims a write after nothing
    // but searches, which earlier in the turn would bring a correction, but no request is left to
    // carry it.
    std::vector<Answer> answers(12, reply(200, toolCalls({{"c", "memory_search", R"({"query":"tea"})"}})));
    answers.push_back(reply(200, completion("I've saved it.")));
    service.script(answers);
    EXPECT_EQ(turn().reply(), "I've saved it.");
    EXPECT_EQ(service.chats().size(), ApiModelHost::kMaxRequests);
}

TEST_F(ApiModelHostTest, BadArgumentsAndUnknownToolsGetFixedResults)
{
    // Empty arguments, and valid JSON that is not an object, are treated as if no query was given:
    // calls c and d still reach the tool, which complains of the empty query. Text that does not
    // parse is refused before the tool is reached.
    service.script({reply(200, toolCalls({{"a", "memory_read", "not json"},
                                          {"b", "send_message", R"({"text":"x"})"},
                                          {"c", "memory_search", ""},
                                          {"d", "memory_search", "[1]"}})),
                    reply(200, completion("done"))});
    turn();
    // Results follow the order of the calls, after the system, user and assistant messages: a is
    // at 3, b at 4, c at 5 and d at 6.
    const Json m = service.chats()[1].body["messages"];
    EXPECT_EQ(m[3]["content"], "Failed: arguments were not valid JSON. Send them as a JSON object.");
    EXPECT_EQ(m[4]["content"], "Failed: that tool is not available this turn.");
    EXPECT_EQ(m[5]["content"], "Failed: Bad state: query must not be empty.");
    EXPECT_EQ(m[6]["content"], "Failed: Bad state: query must not be empty.");
    // No activity for arguments that are not JSON; the unknown tool completes as failed.
    ASSERT_EQ(activity.size(), 6);
    // Call a left no events, so the list starts with b; three calls with two events each make 6.
    EXPECT_EQ(activity[0].id, "b");
    EXPECT_EQ(activity[1].isError, true);
}

TEST_F(ApiModelHostTest, ChannelToolsAreFilteredToTheSurfaceAndCalledOverRpc)
{
    ToolServer tools;
    // The server lists two tools but the surface below names only send_message, so react_message
    // must not be offered: 8 built-in tools and one from the channel give the 9 expected.
    tools.tools = Json::array({Json{{"name", "send_message"}, {"description", "Send"}, {"inputSchema", {{"type", "object"}}}},
                               Json{{"name", "react_message"}, {"description", "React"}}});
    tools.onCall = [](const std::string& name, const Json& args) {
        if (name == "send_message")
            return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "sent "}}, Json{{"type", "text"}, {"text", args["text"]}}})}};
        return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "nope"}}})}, {"isError", true}};
    };
    service.script({reply(200, toolCalls({{"s", "send_message", R"({"text":"hello"})"}, {"r", "react_message", "{}"}})),
                    reply(200, completion("done"))});
    HostRunRequest r = request();
    r.toolSurface = HostToolSurface{tools.endpoint(), "turn-token", {"send_message"}, "halvorn", {}, {}, {}};
    turn(r);

    const Json offered = service.chats()[0].body["tools"];
    ASSERT_EQ(offered.size(), 9u);
    EXPECT_EQ(offered[8]["function"], (Json{{"name", "send_message"}, {"description", "Send"}, {"parameters", {{"type", "object"}}}}));
    const Json m = service.chats()[1].body["messages"];
    EXPECT_EQ(m[3]["content"], "sent hello");
    EXPECT_EQ(m[4]["content"], "Failed: Bad state: nope");
    // One listing, then one request for each call. The call at index 1 carries the surface's
    // token, not the API key of the model service.
    ASSERT_EQ(tools.seen.size(), 3);
    EXPECT_EQ(tools.seen[0].body["method"], "tools/list");
    EXPECT_EQ(tools.seen[1].body["params"], (Json{{"name", "send_message"}, {"arguments", {{"text", "hello"}}}}));
    EXPECT_EQ(tools.seen[1].headers.value("authorization"), "Bearer turn-token");
}

TEST_F(ApiModelHostTest, TheOwnersStopEndsAWaitingTurnAndKeepsItsTokens)
{
    Completer<void> gate;
    // The first answer costs 30 tokens and leads to a second request, which the gate holds open.
    // The turn is thus stopped while it waits, with something already spent.
    service.script({reply(200, toolCalls({{"c", "memory_search", R"({"query":"x"})"}}, 30)),
                    [gate](const Seen&) -> Task<HttpResponse> {
                        co_await gate.future();
                        co_return HttpResponse::json(200, QByteArray::fromStdString(completion("late", 99).dump()));
                    }});
    std::function<void()> cancel;
    HostRunRequest r = request();
    r.onCancelable = [&](std::function<void()> c) { cancel = std::move(c); };
    std::optional<HostTurn> result;
    // A coroutine lambda reads its captures through the closure object, so the closure needs a
    // name that outlives the task. Calling a temporary lambda would leave the suspended turn with
    // dangling references.
    auto running = [&]() -> Task<void> { result = co_await host->run(r); };
    auto task = running();
    ASSERT_TRUE(spinUntil([&] { return service.chats().size() == 2; }));
    ASSERT_TRUE(cancel);
    cancel();
    // A second stop must be harmless and must not change the result.
    cancel();
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, (HostTurn{.failure = HostTurnFailure::other, .detail = QString("cancelled by owner")}));
    // The held answer with its 99 tokens was never received, so only the first answer's 30 are
    // recorded.
    EXPECT_EQ(usage().tokens, 30);
    gate.complete();
}

TEST_F(ApiModelHostTest, OneDeadlineBoundsTheWholeTurn)
{
    // Each answer takes 6 s of virtual time, so one fits in the 10 s limit but two, 12 s, do not.
    // A limit that started again with each request would let this turn succeed.
    auto slow = [this](Json body) {
        return [this, body](const Seen&) -> Task<HttpResponse> {
            co_await delay(6'000, clock);
            co_return HttpResponse::json(200, QByteArray::fromStdString(body.dump()));
        };
    };
    service.script({slow(toolCalls({{"c", "memory_search", R"({"query":"x"})"}}, 3)), slow(completion("late"))});
    HostRunRequest r = request();
    r.timeout = std::chrono::seconds(10);
    std::optional<HostTurn> result;
    auto running = [&]() -> Task<void> { result = co_await host->run(r); };
    auto task = running();
    // The clock may move only once the request has arrived: the server's delay counts from its own
    // start, so moving earlier would push the answer back.
    ASSERT_TRUE(spinUntil([&] { return service.chats().size() == 1; }));
    clock.advance(6'000);
    ASSERT_TRUE(spinUntil([&] { return service.chats().size() == 2; }));
    clock.advance(4'000); // ten seconds since the turn began; the second answer would need two more
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    // A timeout carries no detail, unlike the owner's stop. The 3 tokens of the first answer are
    // still recorded.
    EXPECT_EQ(*result, (HostTurn{.failure = HostTurnFailure::timeout}));
    EXPECT_EQ(usage().tokens, 3);
    clock.advance(10'000);
}

// An answer that has begun may come slowly, but a 90 s pause inside it ends the request; the
// wait before it begins is only the turn's to bound.
TEST_F(ApiModelHostTest, AnAnswerThatStopsComingFor90SecondsFails)
{
    const QByteArray body = QByteArray::fromStdString(completion("slow but sure").dump());
    // Sends the body in three pieces, 10 bytes, 10 bytes and the rest, after a first wait and with
    // one pause before the second piece and one before the third.
    const auto inPieces = [this, body](int64_t firstWait, int64_t pause) -> Answer {
        return [=, this](const Seen&) -> Task<HttpResponse> {
            co_await delay(firstWait, clock);
            co_return HttpResponse::streamed(200, "application/json", [=, this](HttpStreamWriter out) -> Task<void> {
                out.write(body.left(10));
                co_await delay(pause, clock);
                out.write(body.mid(10, 10));
                co_await delay(pause, clock);
                out.write(body.mid(20));
            });
        };
    };
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "stalls" : "moves");
        // 60 s stays below the 90 s limit and 100 s goes beyond it. Even the longer schedule, 120
        // + 100 + 100 = 320 s, is well inside the turn's 10 minutes, so the turn's deadline cannot
        // be what ends it.
        const int64_t pause = stalls ? 100'000 : 60'000;
        service.script({inPieces(120'000, pause)});
        HostRunRequest r = request();
        r.timeout = std::chrono::minutes(10);
        std::optional<HostTurn> result;
        auto running = [&]() -> Task<void> { result = co_await host->run(r); };
        auto task = running();
        // Each step lets the loopback deliver what the step's virtual time released: then the
        // server waits for its next piece and the pause limit runs again from the piece that came.
        const auto wait = [&](int64_t ms) {
            clock.advance(ms);
            // The three timers are the turn's deadline, the server's next pause and the new 90 s
            // limit. Asking that the nearest be a full 60 s away, or 90 s when stalling, rules out
            // timers left over from before the step.
            spinUntil([&] {
                return result.has_value()
                       || (clock.pendingTimers() == 3 && clock.nextDueMs() - clock.nowMs() >= std::min<int64_t>(pause, 90'000));
            });
        };
        // Sent (its connect limit gone): the turn's deadline and the server's first wait remain.
        ASSERT_TRUE(spinUntil([&] { return service.chats().size() == (stalls ? 2 : 1) && clock.pendingTimers() == 2; }));
        wait(120'000); // two minutes before the answer begins
        ASSERT_FALSE(result.has_value()) << result->detail.value_or("").toStdString();
        if (stalls) {
            // One millisecond short of the limit nothing may happen; the brief real wait gives a
            // premature failure time to show.
            clock.advance(89'999);
            testsupport::processEvents(50);
            EXPECT_FALSE(result.has_value());
            clock.advance(1);
            ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
            EXPECT_EQ(result->failure, HostTurnFailure::other) << result->detail.value_or("").toStdString();
            // Covers the server's leftover waits: 10 s of the first pause and 100 s of the second.
            clock.advance(200'000);
            continue;
        }
        // The two pauses add up to 120 s, more than the limit, and the turn still succeeds because
        // each piece starts the 90 s anew.
        wait(60'000);
        wait(60'000);
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_FALSE(result->failed()) << result->detail.value_or("").toStdString();
        EXPECT_EQ(result->reply(), "slow but sure");
    }
}

TEST_F(ApiModelHostTest, TheHostsOfTheThreeTemplates)
{
    auto deepseek = ApiModelHost::deepseek(store);
    auto ollama = ApiModelHost::ollama(store);
    EXPECT_EQ(deepseek->serviceKind(), LocalAgentServiceKind::modelApi);
    EXPECT_EQ(deepseek->serviceCredit(), LocalAgentServiceCredit::ownApiKey);
    // The fixture's host was made by openAiCompatible, so it stands for the third template here.
    EXPECT_EQ(host->serviceCredit(), LocalAgentServiceCredit::anyEndpoint);
    EXPECT_EQ(ollama->serviceKind(), LocalAgentServiceKind::localModel);
    EXPECT_EQ(ollama->serviceCredit(), LocalAgentServiceCredit::offlineFree);
    EXPECT_EQ(ollama->defaultBaseUrl(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(host->id(), "openai_compatible#2");
    EXPECT_EQ(host->displayName(), "Work");
    // A name made of blanks falls back to the template's own name; the next line shows that an
    // instance keeps the template's brand image.
    EXPECT_EQ(deepseek->forInstance("deepseek#3", QString("  "))->displayName(), "DeepSeek");
    EXPECT_EQ(deepseek->forInstance("deepseek#3", std::nullopt)->brandAsset(), QString("assets/brands/deepseek.svg"));
    EXPECT_TRUE(host->allowsInstances());
    EXPECT_FALSE(host->withholdsPageReader());
}

} // namespace
