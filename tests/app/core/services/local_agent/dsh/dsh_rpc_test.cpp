/*
 * Covers the harness client at three levels: request and answer over HTTP, frames pushed over a
 * socket, and the free functions that pick typed values out of those frames. StandInDsh plays the
 * harness from a JSON script and records the calls it gets, so tests can check the wire format as
 * well as the result. Parsing rules are checked through tables on static functions, without a
 * network, and time limits run on a virtual clock. The readers share one convention: input that
 * does not fit gives an empty optional or an empty value, not an exception.
 */
#include "app/core/services/local_agent/dsh_rpc.h"

#include "platform/http/http_types.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/dsh/dsh_fixture.h"

#include <gtest/gtest.h>

using dsh_testing::StandInDsh;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Parses strictly, so a typing mistake in a fixture raises at once and does not turn into an empty
// script.
Json rpcJson(const char* text)
{
    return Json::parse(text);
}

// Request ids count up from 0 within a client, and the answer's body alone decides success: the
// first call succeeds although its status is 500.
TEST(DshRpcClientTest, NumbersItsRequestsAndReadsTheValue)
{
    StandInDsh dsh(rpcJson(R"({"methods": {"session.create": {"value": {"sessionId": "s-9"}, "status": 500}}})"));
    ASSERT_TRUE(dsh.start());
    DshRpcClient client(dsh.base());
    EXPECT_EQ(runTask(client.call("session.create", Json{{"cwd", "/w"}}))["sessionId"], "s-9") << "the status is not consulted";
    EXPECT_EQ(runTask(client.call("host.describe", Json::object()))["version"], "0.9.1");
    const QList<Json> calls = dsh.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0]["rpcId"], "halvorn-0");
    EXPECT_EQ(calls[0]["payload"], (Json{{"cwd", "/w"}}));
    EXPECT_EQ(calls[1]["rpcId"], "halvorn-1");
}

// Runs the answer parser over each shape of body. A value that is missing or not an object becomes
// {}, while a missing result or a false ok raises.
TEST(DshRpcClientTest, AnswerTable)
{
    struct Case {
        const char* body;
        const char* value;      // the value, or null when it raises
        const char* message;    // DshRpcException's message
    };
    // The messages come from two sources. A failed result is printed again in compact form, as
    // {"ok":false}, or just its error if there is one. A body without a usable result is quoted as
    // received, spaces included.
    const Case cases[] = {
        {R"({"result": {"ok": true, "value": {"a": 1}}})", R"({"a": 1})", nullptr},
        {R"({"result": {"ok": true, "value": [1, 2]}})", "{}", nullptr},
        {R"({"result": {"ok": true}})", "{}", nullptr},
        {R"({"result": {"ok": false}})", nullptr, R"({"ok":false})"},
        {R"({"result": {"ok": false, "error": {"code": "busy"}}})", nullptr, R"({"code":"busy"})"},
        {R"([1])", nullptr, "non-object response: [1]"},
        {R"({"other": 1})", nullptr, R"(no result in: {"other": 1})"},
        {R"({"result": 7})", nullptr, R"(no result in: {"result": 7})"},
    };
    for (const Case& c : cases) {
        if (c.value) {
            EXPECT_EQ(DshRpcClient::valueOfAnswer("m", c.body), Json::parse(c.value)) << c.body;
            continue;
        }
        try {
            DshRpcClient::valueOfAnswer("m", c.body);
            // Reached when nothing was thrown. It records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << "no exception for " << c.body;
        } catch (const DshRpcException& e) {
            EXPECT_EQ(e.message(), c.message) << c.body;
            EXPECT_EQ(e.text(), QString("dsh m: ") + c.message);
        }
    }
    // A body that is not JSON at all raises a different type, so callers can tell a garbled answer
    // from a refusal.
    EXPECT_THROW(DshRpcClient::valueOfAnswer("m", "<html>"), DshFormatError);
}

// The client does not swallow these two failures. An unreadable body raises a format error, and a
// harness that never answers raises a time-out after 20 seconds.
TEST(DshRpcClientTest, ABodyThatIsNotJsonAndASilentHarnessPropagate)
{
    VirtualClock clock;
    ScopedClock use(clock);
    StandInDsh dsh(rpcJson(R"({"methods": {"llm.models": {"raw": "oops"}, "session.create": {"hang": true}}})"));
    ASSERT_TRUE(dsh.start());
    DshRpcClient client(dsh.base());
    EXPECT_THROW(runTask(client.call("llm.models", Json::object())), DshFormatError);

    bool failed = false;
    bool timedOut = false;
    auto calling = [&]() -> Task<void> {
        try {
            co_await client.call("session.create", Json::object());
        } catch (const HttpError& e) {
            timedOut = e.kind() == HttpErrorKind::receiveTimeout || e.kind() == HttpErrorKind::sendTimeout;
        }
        // Set however the call ends, even on a normal return, so timedOut has to show separately
        // that the end was a time-out.
        failed = true;
    };
    auto running = calling();
    // The request must have reached the harness before time moves, so that the wait being measured
    // is the one for its answer.
    ASSERT_TRUE(spinUntil([&] { return dsh.callsOf("session.create").size() == 1; }));
    testsupport::processEvents();
    clock.advance(19'000);
    testsupport::processEvents();
    EXPECT_FALSE(failed);
    // 19 seconds left the call pending, and this one brings it to 20, the limit.
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return failed; }));
    EXPECT_TRUE(timedOut);
}

// Every way an answer can be turned down ends in a receipt with a reason, whether the harness
// refused it, sent something unreadable or could not be reached.
TEST(DshRpcClientTest, ReceiptTableAndFailedSends)
{
    struct Case {
        int status;
        const char* body;
        DshAnswerReceipt receipt;
    };
    // A refusal without a reason quotes the whole body in its place. Text that is not JSON, and
    // the body of a 404, are trimmed first: " gone\n" gives "HTTP 404: gone".
    const Case cases[] = {
        {200, R"({"accepted": true})", {true, std::nullopt}},
        {200, R"({"accepted": false, "reason": "expired"})", {false, QString("expired")}},
        {200, R"({"accepted": false})", {false, QString(R"(receipt: {"accepted": false})")}},
        {200, " nope ", {false, QString("non-JSON receipt: nope")}},
        {404, " gone\n", {false, QString("HTTP 404: gone")}},
    };
    for (const Case& c : cases) EXPECT_EQ(DshRpcClient::receiptOf(c.status, c.body), c.receipt) << c.body;

    StandInDsh dsh;
    ASSERT_TRUE(dsh.start());
    DshRpcClient client(dsh.base());
    EXPECT_EQ(runTask(client.respond("dsh-1", dshOkResult(Json{{"x", 1}}))), (DshAnswerReceipt{true, std::nullopt}));
    EXPECT_EQ(dsh.calls().value(0)["respond"],
              (Json{{"type", "client-response"}, {"rpcId", "dsh-1"}, {"result", {{"ok", true}, {"value", {{"x", 1}}}}}}));
    // With the harness stopped, the send itself fails. The failure comes back as a receipt that is
    // not accepted, where call() would have raised.
    dsh.stop();
    const DshAnswerReceipt dead = runTask(client.respond("dsh-2", dshCancelledResult()));
    EXPECT_FALSE(dead.accepted);
    EXPECT_FALSE(dead.reason.value_or("").isEmpty());
}

// Also pins the socket address: https becomes wss and http becomes ws, the port stays, and the
// path and query give way to the fixed events path.
TEST(DshMuxChannelTest, BroadcastsDecodedFramesToEveryListenerUntilTheEnd)
{
    EXPECT_EQ(DshMuxChannel::socketUrlOf(QUrl("https://h:9/x?y")).toString(), "wss://h:9/api/events.mux");
    EXPECT_EQ(DshMuxChannel::socketUrlOf(QUrl("http://127.0.0.1:3080")).toString(), "ws://127.0.0.1:3080/api/events.mux");
    // Unreadable frames and frames that are not objects decode to an empty object, which the
    // readers then treat as no event.
    EXPECT_EQ(DshMuxChannel::decodeFrame("not json"), Json::object());
    EXPECT_EQ(DshMuxChannel::decodeFrame("[1,2]"), Json::object());

    // The scripted turn sends one message and then drops the sockets, so a single prompt tests
    // both delivery and the end signal.
    StandInDsh dsh(rpcJson(R"({"turn": [{"assistant": "hi"}, {"closeSockets": true}]})"));
    ASSERT_TRUE(dsh.start());
    std::shared_ptr<DshMuxChannel> channel = runTask(DshMuxChannel::connect(dsh.base()));
    QList<Json> first;
    QList<Json> second;
    bool ended = false;
    // The first callback gets frames and the third is told of the end. Callbacks may be left
    // empty, as the second listener does with its last two.
    channel->subscribe({[&](const Json& f) { first.append(f); }, {}, [&] { ended = true; }});
    channel->subscribe({[&](const Json& f) { second.append(f); }, {}, {}});
    EXPECT_FALSE(channel->isClosed());
    DshRpcClient client(dsh.base());
    runTask(client.call("session.prompt", Json{{"sessionId", "s-1"}}));
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(dshAssistantTextOf(*dshSessionEventOf(first[0], "s-1")), "hi");
    EXPECT_TRUE(channel->isClosed());
}

// Frames of all sessions share one channel, so each reader takes a session id and gives nothing
// for a frame that belongs to another.
TEST(DshReadersTest, SessionEventsAndAnswerableFrames)
{
    const Json event = rpcJson(R"({"method": "session/event", "payload": {"sessionId": "s", "event": {"type": "x"}}})");
    EXPECT_EQ(dshSessionEventOf(event, "s"), (Json{{"type", "x"}}));
    EXPECT_EQ(dshSessionEventOf(event, "t"), std::nullopt);
    EXPECT_EQ(dshSessionEventOf(Json::object(), "s"), std::nullopt);
    const Json ask = rpcJson(R"({"method": "approval/requested", "rpcId": "r1", "payload": {"sessionId": "s", "approvalId": "a"}})");
    ASSERT_TRUE(dshAnswerableFrameOf(ask, "s"));
    EXPECT_EQ(dshAnswerableFrameOf(ask, "s")->rpcId, "r1");
    EXPECT_EQ(dshAnswerableFrameOf(ask, "other"), std::nullopt);
    Json noRpc = ask;
    // An answer is addressed by its rpcId, so a frame with an empty one cannot be answered and is
    // passed over.
    noRpc["rpcId"] = "";
    EXPECT_EQ(dshAnswerableFrameOf(noRpc, "s"), std::nullopt);
    Json question = ask;
    question["method"] = "question/requested";
    EXPECT_EQ(dshAnswerableFrameOf(question, "s")->method, "question/requested");
}

// Text parts are joined in order and other kinds skipped, giving "ab" here. A message without text
// gives no value, as opposed to an empty string.
TEST(DshReadersTest, TextToolsAndTurnEnds)
{
    EXPECT_EQ(dshAssistantTextOf(rpcJson(R"({"type": "assistant/message", "data": {"message": {"content": [
        {"type": "text", "text": "a"}, {"type": "image"}, {"type": "text", "text": "b"}]}}})")), "ab");
    EXPECT_EQ(dshAssistantTextOf(rpcJson(R"({"type": "assistant/message", "data": {"message": {"content": []}}})")), std::nullopt);

    // The arguments arrive as a string that itself holds JSON. The expected command is the tool's
    // name, followed by one telling argument if there is one.
    struct CallCase {
        const char* arguments;
        const char* command;
    };
    // A blank path is passed over for the url, whose whitespace is collapsed. With both cmd and
    // command present, command wins. Among unknown keys, a lone string is used, as in the fourth
    // case where the number does not count, but two strings are ambiguous and leave just the name.
    const CallCase calls[] = {
        {R"({"path": "  ", "url": "see   the\nsite"})", "fetch see the site"},
        {"{}", "fetch"},
        {R"({"cmd": "ls", "command": "pwd"})", "fetch pwd"},
        {R"({"a": 1, "b": " only "})", "fetch only"},
        {R"({"a": "x", "b": "y"})", "fetch"},
        {"not json", "fetch"},
    };
    for (const CallCase& c : calls) {
        Json event{{"type", "tool/call"}, {"data", {{"callId", "c1"}, {"name", "fetch"}, {"arguments", c.arguments}}}};
        EXPECT_EQ(dshToolCallOf(event), (DshToolCall{"c1", c.command})) << c.arguments;
    }
    // Long arguments are cut: 250 characters become 200 and an ellipsis.
    EXPECT_EQ(dshToolCallArgument(QString(R"({"query": ")") + QString(250, u'q') + "\"}"), QString(200, u'q') + "…");
    EXPECT_EQ(dshToolCallOf(rpcJson(R"({"type": "tool/call", "data": {"name": "x"}})")), std::nullopt);

    // Of the two results in this message, the second one, marked as an error, is reported.
    EXPECT_EQ(dshToolResultOf(rpcJson(R"({"type": "tool/result", "data": {"message": {"content": [
        {"type": "tool-result", "toolCallId": "c1"}, {"type": "tool-result", "toolCallId": "c2", "isError": true}]}}})")),
              (DshToolResult{"c2", true}));
    // With no result part in the content, the call id is taken from the message's source and the
    // error flag defaults to false.
    EXPECT_EQ(dshToolResultOf(rpcJson(R"({"type": "tool/result", "data": {"message": {"content": [], "source": {"callId": "c3"}}}})")),
              (DshToolResult{"c3", false}));
    EXPECT_EQ(dshToolResultOf(rpcJson(R"({"type": "tool/result", "data": {"message": {}}})")), std::nullopt);

    EXPECT_EQ(dshTurnEndReasonOf(rpcJson(R"({"type": "turn/end", "data": {"reason": {"kind": "completed"}}})")), "completed");
    // A turn that ends without a reason still counts as ended, so it reads "unknown". An empty
    // optional means the event is not a turn end.
    EXPECT_EQ(dshTurnEndReasonOf(rpcJson(R"({"type": "turn/end"})")), "unknown");
    EXPECT_EQ(dshTurnEndReasonOf(rpcJson(R"({"type": "tool/call"})")), std::nullopt);
}

TEST(DshReadersTest, CatalogueAndProviders)
{
    // Models and efforts are gathered across groups without repeats: a gives low, b adds high and
    // the default effort, and the second a is dropped. The string "junk" and the group whose
    // models is a number are skipped without losing the rest.
    const DshModelCatalog catalog = dshModelCatalogOf(rpcJson(R"({"groups": [
        {"models": [{"id": "a", "reasoning": {"efforts": [{"id": "low"}]}}, {"id": "b", "reasoning": {"defaultEffort": "high",
          "efforts": [{"id": "low"}, {"id": "high"}]}}, "junk", {"id": "a"}]}, {"models": 3}]})"));
    EXPECT_EQ(catalog, (DshModelCatalog{QString("high"), {"low", "high"}, {"a", "b"}}));
    EXPECT_EQ(dshModelCatalogOf(rpcJson(R"({"groups": {}})")), DshModelCatalog{});
    EXPECT_TRUE(dshHasActiveProvider(rpcJson(R"({"providers": [{"active": false}, {"active": true}]})")));
    // The flag must be a real boolean: the string "true" does not make a provider active.
    EXPECT_FALSE(dshHasActiveProvider(rpcJson(R"({"providers": [{"active": "true"}]})")));
    EXPECT_FALSE(dshHasActiveProvider(Json::object()));
    EXPECT_EQ(dshCancelledResult()["error"]["message"], "no question surface for this host");
}

} // namespace
