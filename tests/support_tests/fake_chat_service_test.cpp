/*
 * Drives the fake chat service over real loopback connections and checks what its HTTP routes,
 * upload endpoint and WebSocket handshake send back and record. Tests script a route or the
 * handshake first, then send a request, then compare both the reply and what the service kept of
 * it. Client and service run in one thread, so every wait has to spin the event loop; a plain
 * blocking wait would stop the service from answering. Time for delays and frame stamps comes from
 * the fixture's virtual clock. The last test calls the multipart parser directly.
 */
#include "tests/support/fake_service/fake_chat_service.h"

#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

// Member order matters: the clock is built before the scope that refers to it, and both before the
// service. Destruction runs the other way, so the network manager goes first and the clock last.
struct FakeServiceFixture : ::testing::Test {
    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    QNetworkAccessManager nam;

    struct Reply {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        Json body;
    };

    // Takes ownership of the raw reply and deletes it on return, along with anything parented to
    // it. A body that is not JSON becomes a null Json, and a reply without an HTTP status gives
    // status 0, since an unset attribute converts to 0.
    Reply finish(QNetworkReply* raw)
    {
        std::unique_ptr<QNetworkReply> reply(raw);
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
                json::tryParse(reply->readAll().toStdString()).value_or(Json())};
    }

    // The path goes after baseUrl(), which already ends in /v1: get("/chats") asks for /v1/chats.
    // Recorded requests are looked up by that full path.
    Reply get(const QString& path)
    {
        return finish(nam.get(QNetworkRequest(QUrl(fake.baseUrl() + path))));
    }
};

} // namespace

TEST_F(FakeServiceFixture, UrlsPointAtTheLoopbackOrigin)
{
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(fake.port());
    EXPECT_EQ(fake.origin(), origin);
    EXPECT_EQ(fake.baseUrl(), origin + "/v1");
    EXPECT_EQ(fake.mediaUploadUrl(), origin + "/media/upload");
    EXPECT_EQ(fake.wsUrl(), QStringLiteral("ws://127.0.0.1:%1/ws").arg(fake.port()));
}

TEST_F(FakeServiceFixture, ScriptedRouteAnswersTheEnvelopeAndRecordsTheRequest)
{
    // rest() takes the path below /v1, while lastRequest() further down needs the whole
    // "/v1/messages", without the query.
    fake.rest("POST", "/messages").reply(FakeResponse::ok({{"id", "m1"}}));

    QNetworkRequest req(QUrl(fake.baseUrl() + "/messages?draft=1"));
    req.setRawHeader("Authorization", "Bearer t0k");
    req.setRawHeader("Content-Type", "application/json");
    Reply r = finish(nam.post(req, R"({"text":"hi"})"));

    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.dump(), R"({"code":0,"msg":"ok","data":{"id":"m1"}})");
    RecordedRequest seen = fake.lastRequest("POST", "/v1/messages");
    // The header was sent as "Authorization" but is looked up in lower case.
    EXPECT_EQ(seen.headers.value("authorization"), "Bearer t0k");
    EXPECT_EQ(seen.queryValue("draft"), "1");
    EXPECT_EQ(seen.json()["text"], "hi");
}

TEST_F(FakeServiceFixture, UnscriptedPathsAnswer404WithAClearEnvelope)
{
    Reply r = get("/nothing/here");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["code"], 404);
    EXPECT_EQ(r.body["msg"], "no scripted response for GET /v1/nothing/here");
    // A request that no route matched is recorded as well.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(FakeServiceFixture, SequencesAnswerInTurnAndRepeatTheLast)
{
    // Three answers for four requests: 503, then code 10011, then the bare body, which the fourth
    // request gets again. body() sends its JSON as given, without adding msg or data.
    fake.rest("GET", "/chats")
        .replies({FakeResponse::status(503), FakeResponse::error(10011, "slow down", {{"retry_after_seconds", 3}}),
                  FakeResponse::body({{"code", "0"}})});

    EXPECT_EQ(get("/chats").status, 503);
    Reply limited = get("/chats");
    // An error() answer is still HTTP 200; the failure shows only in the envelope's code.
    EXPECT_EQ(limited.status, 200);
    EXPECT_EQ(limited.body.dump(), R"({"code":10011,"msg":"slow down","data":{"retry_after_seconds":3}})");
    EXPECT_EQ(get("/chats").body.dump(), R"({"code":"0"})");
    EXPECT_EQ(get("/chats").body.dump(), R"({"code":"0"})");
    EXPECT_EQ(fake.requests("GET", "/v1/chats").size(), 4u);
}

TEST_F(FakeServiceFixture, HandlersAndPatternsWithExactPathsPreferred)
{
    // The star stands for one path segment. The path is matched and handed over still encoded, so
    // "c%2F1" stays a single segment; decoding it first would split it in two.
    fake.rest("GET", "/chats/*/messages").handle([](const RecordedRequest& r) {
        return FakeResponse::ok({{"path", r.path.toStdString()}, {"limit", r.queryValue("limit").toStdString()}});
    });
    // Both routes fit /chats/pinned/messages, and the one without a star has to answer.
    fake.rest("GET", "/chats/pinned/messages").reply(FakeResponse::ok({{"pinned", true}}));

    EXPECT_EQ(get("/chats/c%2F1/messages?limit=20").body["data"],
              (Json{{"path", "/v1/chats/c%2F1/messages"}, {"limit", "20"}}));
    EXPECT_EQ(get("/chats/pinned/messages").body["data"], (Json{{"pinned", true}}));
    EXPECT_EQ(get("/chats//messages").status, 404) << "a pattern segment needs a value";
    // Counts c%2F1 and pinned: the filter goes by the path, whichever route answered. The request
    // with the empty segment does not fit the pattern here either.
    EXPECT_EQ(fake.requests("GET", "/v1/chats/*/messages").size(), 2u);
}

TEST_F(FakeServiceFixture, DelayedAnswersWaitForTheVirtualClock)
{
    fake.rest("GET", "/slow").reply(FakeResponse::ok().after(2'000));
    // get() cannot be used here: it would wait for an answer that is not due until this test moves
    // the clock.
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(fake.baseUrl() + "/slow"))));
    // The request must have reached the service before the clock moves, or the delay would start
    // from the later time and the sums below would not hold.
    ASSERT_TRUE(fake.waitForRequests(1));
    clock.advance(1'999);
    // Gives an answer sent too early the chance to arrive; without it the check would pass merely
    // because no events had run. At 1999 of 2000 ms nothing is due.
    processEvents(5);
    EXPECT_FALSE(reply->isFinished());
    clock.advance(1);
    EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
}

TEST_F(FakeServiceFixture, DroppedConnectionIsATransportFailure)
{
    fake.rest("GET", "/flaky").reply(FakeResponse::dropConnection());
    Reply r = get("/flaky");
    // No response line arrived, so there is no status to read and finish() reports 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, QNetworkReply::RemoteHostClosedError);
}

TEST_F(FakeServiceFixture, MediaUploadIsParsedIntoParts)
{
    // The length is 8 bytes of header, 16 of dashed text and 2 for the line end, 26 in all. The
    // line breaks and leading dashes inside the data check that the parser cuts at the real
    // boundary alone.
    const QByteArray png("\x89PNG\r\n\x1a\n--not-a-boundary\r\n", 26);
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
    file.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="a \"b\".png")");
    file.setBody(png);
    form->append(file);
    QHttpPart note;
    note.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="note")");
    note.setBody("hello");
    form->append(note);

    QNetworkRequest req(QUrl(fake.mediaUploadUrl()));
    req.setRawHeader("X-Platform", "mobile");
    QNetworkReply* raw = nam.post(req, form);
    // post() does not take ownership of the form, which must live as long as the reply reads from
    // it. As the reply's child it is deleted when finish() deletes the reply.
    form->setParent(raw);
    Reply r = finish(raw);

    EXPECT_EQ(r.body["code"], 0);
    // With no route scripted, the upload answer is built from the file part: the escaped quotes in
    // the filename come back plain, and size is the 26 bytes sent.
    EXPECT_EQ(r.body["data"], (Json{{"url", "/files/a \"b\".png"}, {"kind", "image"}, {"name", "a \"b\".png"},
                                    {"mime", "image/png"}, {"size", 26}}));
    RecordedRequest seen = fake.lastRequest("POST", "/media/upload");
    ASSERT_EQ(seen.parts.size(), 2);
    EXPECT_EQ(seen.part("file")->filename, "a \"b\".png");
    EXPECT_EQ(seen.part("file")->contentType, "image/png");
    EXPECT_EQ(seen.part("file")->bytes, png);
    EXPECT_EQ(seen.part("note")->bytes, "hello");
    EXPECT_TRUE(seen.part("note")->filename.isEmpty());
}

TEST_F(FakeServiceFixture, ScriptedUploadAnswerReplacesTheDefault)
{
    // route() takes the path from the root, unlike rest(), because the upload endpoint is not
    // under /v1.
    fake.route("POST", "/media/upload").reply(FakeResponse::error(413, "too big"));
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader, R"(form-data; name="file"; filename="x.bin")");
    file.setBody("x");
    form->append(file);
    QNetworkReply* raw = nam.post(QNetworkRequest(QUrl(fake.mediaUploadUrl())), form);
    form->setParent(raw);
    EXPECT_EQ(finish(raw).body["code"], 413);
}

namespace {

// A bare realtime client: collects the service's frames as JSON.
struct WsClient {
    QWebSocket socket;
    std::vector<Json> frames;

    explicit WsClient(const QString& url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            // Text that does not parse is kept as a JSON string, so it still counts in
            // waitFrames() and shows up in a failed comparison.
            frames.push_back(json::tryParse(text.toStdString()).value_or(Json(text.toStdString())));
        });
        socket.open(QUrl(url));
    }
    // QWebSocket drops a message sent before it is connected, so callers first wait for a frame or
    // for the connected state.
    void send(const Json& frame) { socket.sendTextMessage(QString::fromStdString(frame.dump())); }
    // Waits for a total since the client was made, not for n more frames, and may return with more
    // than n.
    bool waitFrames(std::size_t n)
    {
        return spinUntil([&] { return frames.size() >= n; });
    }
    Json connectFrame(const std::string& token, const std::string& nonce) const
    {
        return frames::envelope("connect", {{"token", token}, {"nonce", nonce}, {"device_id", "d1"},
                                            {"client_version", ""}, {"protocol_version", 2},
                                            {"capabilities", frames::defaultCapabilities(false)}});
    }
};

} // namespace

TEST_F(FakeServiceFixture, DefaultHandshakeThenFramesBothWaysAndACloseCode)
{
    // Set before the client connects, so that the script is in place when the connection's
    // handshake runs.
    fake.handshake().helloOkPayload = {{"ack_mode", "dseq"}, {"ack_epoch", "ep-1"}};
    WsClient client(fake.wsUrl());
    FakeWsConnection* conn = fake.waitForWsConnection();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->upgradeRequest().url().path(), "/ws");

    ASSERT_TRUE(client.waitFrames(1));
    EXPECT_EQ(client.frames[0]["event"], "connect.challenge");
    EXPECT_EQ(client.frames[0]["payload"], (Json{{"nonce", "nonce-1"}}));
    // An exact match is possible because this test does not advance the virtual clock.
    EXPECT_EQ(client.frames[0]["emitted_at"], clock.nowMs());

    client.send(client.connectFrame("tok", "nonce-1"));
    ASSERT_TRUE(client.waitFrames(2));
    EXPECT_EQ(client.frames[1]["event"], "hello-ok");
    EXPECT_EQ(client.frames[1]["payload"], (Json{{"ack_mode", "dseq"}, {"ack_epoch", "ep-1"}}));
    EXPECT_TRUE(conn->helloSent());
    EXPECT_EQ((*conn->connectFrame())["payload"]["token"], "tok");

    client.send(frames::withFields(frames::ping(), {{"trace_id", "t-9"}}));
    ASSERT_TRUE(client.waitFrames(3));
    EXPECT_EQ(client.frames[2]["event"], "pong");
    EXPECT_EQ(client.frames[2]["trace_id"], "t-9");

    conn->send(frames::withFields(frames::envelope("message.send", {{"text", "hi"}}), {{"dseq", 1}}));
    ASSERT_TRUE(client.waitFrames(4));
    EXPECT_EQ(client.frames[3]["dseq"], 1);
    EXPECT_EQ(client.frames[3]["payload"]["text"], "hi");

    client.send(frames::envelope("ack", {{"dseq", 1}}));
    Json ack = runTask(conn->nextClientFrame("ack"));
    EXPECT_EQ(ack["payload"]["dseq"], 1);
    // The connect, the ping and the ack: frames the service answers by itself are recorded too.
    EXPECT_EQ(conn->clientFrames().size(), 3u);
    EXPECT_EQ(conn->pingsReceived(), 1);
    EXPECT_EQ(fake.wsOpenConnections(), 1);

    conn->close(4002, R"({"retry_after_ms":120000})");
    ASSERT_TRUE(spinUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
    const int code = client.socket.closeCode(); // outside the enum's range: read as int at once
    EXPECT_EQ(code, 4002);
    EXPECT_EQ(client.socket.closeReason(), R"({"retry_after_ms":120000})");
    // The service notices the end of the connection in its own time, so the count is waited for.
    // The closed connection still stays in wsConnections(), as the next check shows.
    EXPECT_TRUE(spinUntil([&] { return fake.wsOpenConnections() == 0; }));
    EXPECT_EQ(fake.wsConnections().size(), 1u);
}

TEST_F(FakeServiceFixture, FramesSentRightBeforeAnAbortStillArrive)
{
    WsClient client(fake.wsUrl());
    FakeWsConnection* conn = fake.waitForWsConnection();
    ASSERT_TRUE(conn);
    // Takes the challenge out of the way first: it is frame 0, so the three sent below land at
    // indexes 1 to 3, which equal their dseq, and the total is 4.
    ASSERT_TRUE(client.waitFrames(1));
    bool dropped = false;
    QObject::connect(&client.socket, &QWebSocket::disconnected, [&] { dropped = true; });
    // Sends are not flushed one by one; the abort must not throw away what is still buffered.
    for (int n = 1; n <= 3; ++n) conn->send(frames::withFields(frames::envelope("message.send"), {{"dseq", n}}));
    conn->abort();
    ASSERT_TRUE(spinUntil([&] { return dropped; }));
    ASSERT_EQ(client.frames.size(), 4u);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(client.frames[n]["dseq"], n);
}

TEST_F(FakeServiceFixture, HandshakeScriptsDecideTheAnswerToConnect)
{
    using Mode = WsHandshakeScript::Mode;
    struct Case {
        const char* name;
        WsHandshakeScript script;
        std::string token, nonce;
        std::vector<std::string> expected;  // events the client receives, in order
        std::string failReason;
    };
    WsHandshakeScript wantsToken;
    // Scripts that leave expectedToken alone accept any token, as the first case does with "any".
    wantsToken.expectedToken = "good";
    WsHandshakeScript noNonce;
    // Without a nonce the challenge carries none, and the empty nonce the client sends back is
    // accepted.
    noNonce.nonce = std::nullopt;
    const std::vector<Case> cases = {
        {"accept without nonce", noNonce, "any", "", {"connect.challenge", "hello-ok", "pong"}, ""},
        {"wrong token", wantsToken, "bad", "nonce-1", {"connect.challenge", "hello-fail", "pong"}, "authentication failed"},
        {"wrong nonce", {}, "t", "stale", {"connect.challenge", "hello-fail", "pong"}, "nonce mismatch"},
        {"refuse", {Mode::refuse}, "t", "nonce-1", {"connect.challenge", "hello-fail", "pong"}, "service unavailable"},
        {"auth fail", {Mode::authFail}, "t", "nonce-1", {"connect.challenge", "hello-fail", "pong"}, "authentication failed"},
        {"ignore connect", {Mode::ignoreConnect}, "t", "nonce-1", {"connect.challenge", "pong"}, ""},
        {"silent", {Mode::silent}, "t", "", {"pong"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole script, so nothing from the case before carries over.
        fake.handshake() = c.script;
        WsClient client(fake.wsUrl());
        // Connections of earlier cases stay in the list, so the new one is number size() + 1: the
        // third case waits for 3. The size must be read before events run, or the new connection
        // would already be counted.
        FakeWsConnection* conn = fake.waitForWsConnection(fake.wsConnections().size() + 1);
        ASSERT_TRUE(conn);
        // In silent mode no challenge proves that the connection is up, and the frames sent below
        // would be lost without this wait.
        ASSERT_TRUE(spinUntil([&] { return client.socket.state() == QAbstractSocket::ConnectedState; }));
        if (c.script.mode != Mode::silent) {
            ASSERT_TRUE(client.waitFrames(1));
        }
        if (!c.script.nonce) {
            EXPECT_FALSE(client.frames[0]["payload"].contains("nonce"));
        }
        client.send(client.connectFrame(c.token, c.nonce));
        client.send(frames::ping()); // its pong marks the end of what the service answered
        ASSERT_TRUE(client.waitFrames(c.expected.size()));
        // The count alone could stop too soon. If the "ignore connect" case wrongly got a
        // hello-ok, two frames would be reached before the pong; waiting for the pong brings all
        // three into the comparison.
        ASSERT_TRUE(spinUntil([&] { return frames::eventOf(client.frames.back()) == "pong"; }));
        std::vector<std::string> events;
        for (const Json& f : client.frames) events.push_back(frames::eventOf(f));
        EXPECT_EQ(events, c.expected);
        for (const Json& f : client.frames) {
            if (frames::eventOf(f) == "hello-fail") {
                EXPECT_EQ(f["payload"]["reason"], c.failReason);
            }
        }
        // The connect frame is recorded in every mode, including those that refuse or ignore it.
        EXPECT_TRUE(conn->connectFrame().has_value());
    }
}

TEST_F(FakeServiceFixture, ManualHandshakeAndPongsTurnedOff)
{
    fake.handshake().mode = WsHandshakeScript::Mode::manual;
    fake.handshake().answerPings = false;
    WsClient client(fake.wsUrl());
    FakeWsConnection* conn = fake.waitForWsConnection();
    ASSERT_TRUE(conn);
    conn->send(frames::challenge("n-42"));
    ASSERT_TRUE(client.waitFrames(1));
    // Sent before the connect frame on purpose: frames arrive in order, so once the connect is
    // seen the ping has been counted and a pong would have been due.
    client.send(frames::ping());
    client.send(client.connectFrame("t", "n-42"));
    auto connect = conn->waitForClientFrame("connect");
    ASSERT_TRUE(connect);
    EXPECT_EQ((*connect)["payload"]["nonce"], "n-42");
    EXPECT_EQ(conn->pingsReceived(), 1);
    EXPECT_EQ(client.frames.size(), 1u) << "no pong and no automatic hello";
}

TEST_F(FakeServiceFixture, ScriptedUpgradeRouteRefusesTheSwitch)
{
    fake.route("GET", "/ws").reply(FakeResponse::status(503));
    QWebSocket client;
    bool failed = false;
    QObject::connect(&client, &QWebSocket::disconnected, [&] { failed = true; });
    client.open(QUrl(fake.wsUrl()));
    ASSERT_TRUE(spinUntil([&] { return failed; }));
    // The refused upgrade makes no connection object, yet it is recorded as an ordinary GET.
    EXPECT_TRUE(fake.wsConnections().empty());
    EXPECT_EQ(fake.requests("GET", "/ws").size(), 1u);
}

TEST(Multipart, RejectsBodiesThatDoNotFollowTheBoundary)
{
    // Three ways to fail: a type that is not multipart, a multipart type that names no boundary,
    // and a part with neither a blank line after its headers nor a closing boundary.
    EXPECT_FALSE(parseMultipart("application/json", "{}"));
    EXPECT_FALSE(parseMultipart("multipart/form-data", "--x\r\n\r\nbody\r\n--x--"));
    EXPECT_FALSE(parseMultipart("multipart/form-data; boundary=x", "--x\r\nno end"));
    // The quotes belong to the header and not to the boundary, which may hold a space. The part
    // has no headers, and the line end before the closing boundary is not counted as content,
    // which leaves "raw".
    auto parts = parseMultipart("multipart/form-data; boundary=\"x y\"", "--x y\r\n\r\nraw\r\n--x y--\r\n");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1);
    EXPECT_EQ(parts->at(0).bytes, "raw");
}
