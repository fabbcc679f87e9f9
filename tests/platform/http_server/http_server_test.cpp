/*
 * Runs an HttpServer on loopback and checks both what its handler receives and what goes back over
 * the socket. QNetworkAccessManager serves as the ordinary client, while RawHttpClient sends exact
 * bytes where pipelining, split input or broken requests matter. Two things have to be driven
 * separately: socket traffic moves while events are processed, and handler delays end only when a
 * test advances the virtual clock. A second fixture adds a WebSocket server that takes over the
 * sockets of upgrade requests.
 */
#include "platform/http_server/http_server.h"

#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "tests/platform/http_server/raw_http_fixture.h"
#include "tests/support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::spinUntil;

namespace {

// A server whose handler records every request and answers by path:
//   /echo      200 with the request line as body
//   /slow      answers after a virtual 1 s
//   /status    418 with a reason of our own and repeated response headers
//   /throw     the handler fails
//   /stream    three pieces, the last two after virtual delays
//   other      404
struct ServerFixture : ::testing::Test {
    VirtualClock clock;
    // Members are built in this order and destroyed in reverse. The clock is therefore in place
    // before the server exists, and the server is gone before the list its handler writes to and
    // the clock its delays use.
    ScopedClock useClock{clock};
    std::vector<HttpRequest> seen;
    HttpServer server{[this](HttpRequest r) { return handle(std::move(r)); }};
    QNetworkAccessManager nam;

    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a server
    // that does not listen.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // The request is taken by value so that it lives in the coroutine frame and stays valid across
    // the delay.
    Task<HttpResponse> handle(HttpRequest r)
    {
        // Recorded before any path is looked at, so requests that end in 404 or an exception count
        // as well. An empty list thus proves that nothing reached the handler.
        seen.push_back(r);
        if (r.path == "/echo") co_return HttpResponse::text(200, r.requestLine() + "\n" + r.body);
        if (r.path == "/slow") {
            co_await delay(1000);
            co_return HttpResponse::text(200, "slow");
        }
        if (r.path == "/status")
            co_return HttpResponse::text(418, "teapot")
                .withReason("Short And Stout")
                .withHeader("X-Multi", "one")
                .withHeader("X-Multi", "two");
        if (r.path == "/throw") throw std::runtime_error("handler bug");
        // The inner lambda captures nothing and gets its writer by value, so the stream does not
        // depend on this coroutine's frame, which may be finished by the time the later pieces are
        // written.
        if (r.path == "/stream")
            co_return HttpResponse::streamed(200, "text/event-stream", [](HttpStreamWriter out) -> Task<void> {
                out.writeEvent("first");
                co_await delay(500);
                out.writeEvent("second", "update");
                co_await delay(500);
                // Unlike writeEvent, write adds no framing: the body ends in the bare word tail,
                // without a data: prefix or blank line.
                out.write("tail");
            });
        co_return HttpResponse::text(404, "no route");
    }

    QUrl url(const QString& path) const { return QUrl(server.origin() + path); }

    // Hands the same reply back even when the wait times out, which is recorded as a non-fatal
    // failure. Ownership stays with the caller, who wraps the result in a unique_ptr.
    QNetworkReply* waitFor(QNetworkReply* reply)
    {
        EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
        return reply;
    }
};

// Each header line in extra must bring its own CRLF, because only the blank line that ends the
// head is added after it.
QByteArray get(const QByteArray& path, const QByteArray& extra = {})
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

} // namespace

TEST_F(ServerFixture, ListensOnLoopbackWithAFreePort)
{
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.origin(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
}

TEST_F(ServerFixture, HandlerSeesRequestLineQueryHeadersAndBody)
{
    QNetworkRequest req(url("/echo?a=1&b=x%20y"));
    req.setRawHeader("X-Token", "abc");
    req.setRawHeader("Content-Type", "application/json");
    std::unique_ptr<QNetworkReply> reply(waitFor(nam.post(req, R"({"k":1})")));

    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->readAll(), "POST /echo?a=1&b=x%20y HTTP/1.1\n{\"k\":1}");
    ASSERT_EQ(seen.size(), 1u);
    const HttpRequest& r = seen[0];
    EXPECT_EQ(r.path, "/echo");
    // The raw query keeps its percent encoding; only the lookup through queryItems turns x%20y
    // into "x y".
    EXPECT_EQ(r.query, "a=1&b=x%20y");
    EXPECT_EQ(r.queryItems().queryItemValue("b", QUrl::FullyDecoded), "x y");
    EXPECT_EQ(r.headers.value("x-token"), "abc");
    EXPECT_EQ(r.headers.value("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(r.peerAddress, QHostAddress(QHostAddress::LocalHost));
}

TEST_F(ServerFixture, RepeatedRequestHeadersAreKeptInOrder)
{
    RawHttpClient c(server.port());
    c.send(get("/echo", "Cookie: a=1\r\ncookie: b=2\r\nX-Long: part one\r\n"));
    ASSERT_TRUE(c.next());
    ASSERT_EQ(seen.size(), 1u);
    // Cookie and cookie are one header, whatever the case of the lookup, and the values come back
    // in order of arrival.
    EXPECT_EQ(seen[0].headers.values("COOKIE"), (QList<QByteArray>{"a=1", "b=2"}));
    EXPECT_EQ(seen[0].headers.value("x-long"), "part one");
}

TEST_F(ServerFixture, ExactStatusReasonAndRepeatedResponseHeaders)
{
    RawHttpClient c(server.port());
    c.send(get("/status"));
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 418);
    EXPECT_EQ(r->reason, "Short And Stout");
    EXPECT_EQ(r->headers.values("x-multi"), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(r->body, "teapot");

    // The same connection is used again, now for a response without a reason of its own, which
    // gets the standard one for its status.
    c.send(get("/nowhere"));
    r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->reason, "Not Found");
}

TEST_F(ServerFixture, AFailingHandlerAnswers500AndTheConnectionGoesOn)
{
    RawHttpClient c(server.port());
    // Both requests go out in one write, so the second may already be waiting when the first one
    // fails. The 500 must not take it down.
    c.send(get("/throw") + get("/echo"));
    auto first = c.next();
    auto second = c.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(second->status, 200);
}

TEST_F(ServerFixture, PipelinedRequestsAreAnsweredInOrderOnOneConnection)
{
    RawHttpClient c(server.port());
    c.send(get("/slow") + get("/echo") + "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    // Gives the server time to read all three requests while the clock stands still, so the slow
    // handler cannot finish yet.
    testsupport::processEvents(10);
    // The later requests wait behind the slow one: nothing is answered early.
    EXPECT_EQ(seen.size(), 1u);
    clock.advance(1000);

    // Declarators are initialised from left to right, so a, b and d hold the responses in the
    // order they arrived.
    auto a = c.next(), b = c.next(), d = c.next();
    ASSERT_TRUE(a && b && d);
    EXPECT_EQ(a->body, "slow");
    EXPECT_EQ(b->body, "GET /echo HTTP/1.1\n");
    EXPECT_EQ(d->body, "POST /echo HTTP/1.1\nabc");
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(server.openConnections(), 1);
}

TEST_F(ServerFixture, KeepAliveUnlessTheClientAsksToClose)
{
    RawHttpClient keep(server.port());
    keep.send(get("/echo"));
    ASSERT_TRUE(keep.next());
    keep.send(get("/echo"));
    ASSERT_TRUE(keep.next());
    EXPECT_TRUE(keep.isConnected());

    RawHttpClient closing(server.port());
    closing.send(get("/echo", "Connection: close\r\n"));
    auto r = closing.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers.value("Connection"), "close");
    EXPECT_TRUE(closing.waitClosed());

    RawHttpClient http10(server.port());
    // HTTP/1.0 closes by default, so the server hangs up here without a Connection header asking
    // for it.
    http10.send("GET /echo HTTP/1.0\r\n\r\n");
    r = http10.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /echo HTTP/1.0\n");
    EXPECT_TRUE(http10.waitClosed());
}

TEST_F(ServerFixture, ChunkedRequestBodyArrivingInPiecesIsDecoded)
{
    RawHttpClient c(server.port());
    // The first chunk announces 5 bytes but is cut after "hel", so the decoder has to keep its
    // place inside a chunk between reads. The next piece completes it with "lo" and adds the 6
    // bytes of " world"; the chunk of size 0 ends the body.
    c.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    testsupport::processEvents(5);
    c.send("lo\r\n6\r\n world\r\n");
    testsupport::processEvents(5);
    c.send("0\r\n\r\n");
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /echo HTTP/1.1\nhello world");
}

TEST_F(ServerFixture, BodiesAboveTheLimitGet413)
{
    // The limit is inclusive: the body of exactly 16 bytes at the end of this test is accepted.
    server.setMaxBodyBytes(16);

    QNetworkRequest req(url("/echo"));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    std::unique_ptr<QNetworkReply> big(waitFor(nam.post(req, QByteArray(64, 'x'))));
    EXPECT_EQ(big->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 413);

    RawHttpClient chunked(server.port());
    // A chunked body declares no total, so the excess shows only while reading. The first chunk is
    // hex 10, which is 16 bytes and just fits; the second brings the total to 17.
    chunked.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n1\r\nX\r\n0\r\n\r\n");
    auto r = chunked.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(chunked.waitClosed());

    std::unique_ptr<QNetworkReply> fits(waitFor(nam.post(req, QByteArray(16, 'y'))));
    EXPECT_EQ(fits->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(seen.size(), 1u) << "refused bodies never reach the handler";
}

TEST_F(ServerFixture, MalformedRequestsGet400AndTheConnectionCloses)
{
    // The first entry gives its length because the literal holds zero bytes, at which a plain C
    // string would end. The third states both a Content-Length and a chunked encoding, two
    // conflicting ways to find the end of the body, and is refused although each is well formed by
    // itself.
    const std::vector<QByteArray> cases = {
        QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),             // a TLS hello
        "GET /echo HTTP/1.1\r\nBad Header Line\r\n\r\n",                            // no colon
        "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",           // bad chunk size
        "GET /echo HTTP/9.9.9\r\n\r\n",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        // Each case needs a new connection, since the server closes the one that sent bad input.
        RawHttpClient c(server.port());
        c.send(bytes);
        auto r = c.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(c.waitClosed());
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(ServerFixture, HalfRequestsAndAbruptClosesLeaveTheServerServing)
{
    {
        RawHttpClient c(server.port());
        // Promises 100 bytes and sends 9, so the server is still waiting for the body when the
        // client aborts.
        c.send("POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly part");
        testsupport::processEvents(5);
        c.socket().abort();
    }
    {
        RawHttpClient c(server.port());
        c.send(get("/slow"));
        // Events run before the abort so that the handler is already suspended in its delay, and
        // again after it so that the server can notice the loss before the clock moves.
        testsupport::processEvents(5);
        c.socket().abort();
        testsupport::processEvents(5);
        clock.advance(1000); // the handler finishes after its client has gone
    }
    // The result is not checked here because the next line reports the actual count if the wait
    // runs out.
    testsupport::spinUntil([&] { return server.openConnections() == 0; });
    EXPECT_EQ(server.openConnections(), 0);

    RawHttpClient c(server.port());
    c.send(get("/echo"));
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(ServerFixture, StreamedResponseArrivesPieceByPiece)
{
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url("/stream"))));
    QByteArray received;
    // readAll empties the reply's buffer, so the pieces are gathered in received. A marker split
    // over two reads is still found that way.
    auto readUntil = [&](const QByteArray& marker) {
        return spinUntil([&] {
            received += reply->readAll();
            return received.contains(marker);
        });
    };

    ASSERT_TRUE(readUntil("data: first\n\n"));
    // The clock has not moved since the request, so the handler is held in its first delay and the
    // second event cannot have been written.
    EXPECT_FALSE(received.contains("second"));
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(reply->rawHeader("Content-Type"), "text/event-stream");

    clock.advance(500);
    ASSERT_TRUE(readUntil("event: update\ndata: second\n\n"));
    EXPECT_FALSE(reply->isFinished());

    clock.advance(500);
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    // Picks up what arrived between the last read and the end of the reply.
    received += reply->readAll();
    EXPECT_EQ(received, "data: first\n\nevent: update\ndata: second\n\ntail");
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
}

namespace {

// Upgrades on "/ws" go to a QWebSocketServer; everything else stays with the HTTP handler.
struct UpgradeFixture : ServerFixture {
    QWebSocketServer ws{"test", QWebSocketServer::NonSecureMode};
    std::vector<std::unique_ptr<QWebSocket>> accepted;

    void SetUp() override
    {
        ServerFixture::SetUp();
        // The first callback decides from the request head alone, and the second receives the
        // socket once the answer was yes.
        server.setUpgradeHandler([](const HttpRequest& head) { return head.path == "/ws"; },
                                 [this](QTcpSocket* socket, const HttpRequest&) { ws.handleConnection(socket); });
        QObject::connect(&ws, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* s = ws.nextPendingConnection()) accepted.emplace_back(s);
        });
    }
};

} // namespace

TEST_F(UpgradeFixture, WebSocketUpgradeCarriesFramesBothWaysAndTheCloseCode)
{
    QWebSocket client;
    QStringList fromServer;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { fromServer << m; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws?x=1").arg(server.port())));
    // The two ends become ready separately, so both are awaited before either is used.
    ASSERT_TRUE(spinUntil([&] { return accepted.size() == 1 && client.state() == QAbstractSocket::ConnectedState; }));
    QWebSocket& peer = *accepted[0];
    EXPECT_EQ(peer.requestUrl().path(), "/ws");
    EXPECT_EQ(server.openConnections(), 0) << "a taken-over socket is no longer served over HTTP";

    QStringList fromClient;
    QObject::connect(&peer, &QWebSocket::textMessageReceived, [&](const QString& m) { fromClient << m; });
    client.sendTextMessage("hello server");
    peer.sendTextMessage("hello client");
    ASSERT_TRUE(spinUntil([&] { return fromClient.size() == 1 && fromServer.size() == 1; }));
    EXPECT_EQ(fromClient[0], "hello server");
    EXPECT_EQ(fromServer[0], "hello client");

    // Codes from 4000 to 4999 are left to applications and have no enumerator, hence the cast.
    peer.close(static_cast<QWebSocketProtocol::CloseCode>(4001), "replaced");
    ASSERT_TRUE(spinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    const int code = client.closeCode(); // codes of 4000 and above lie outside the enum: read as int at once
    EXPECT_EQ(code, 4001);
    EXPECT_EQ(client.closeReason(), "replaced");
    // The upgrade request went to the WebSocket server alone and was not shown to the HTTP
    // handler.
    EXPECT_TRUE(seen.empty());
}

TEST_F(UpgradeFixture, UpgradeAfterAPipelinedRequestIsHandedOverUntouched)
{
    RawHttpClient c(server.port());
    // The upgrade head follows an ordinary request in the same write. QWebSocketServer reads the
    // handshake from the socket itself, so the HTTP side must leave those bytes there for it.
    c.send(get("/echo") +
           "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    auto first = c.next();
    auto second = c.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 101);
    // The accept value is the base64 SHA-1 of the client's key joined with a fixed GUID, so a
    // match shows that the key arrived intact.
    EXPECT_EQ(second->headers.value("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    ASSERT_TRUE(spinUntil([&] { return accepted.size() == 1; }));
}

TEST_F(UpgradeFixture, UpgradeOnAnotherPathIsAnOrdinaryRequest)
{
    RawHttpClient c(server.port());
    c.send("GET /elsewhere HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    auto r = c.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // The connection closes after the answer although the client sent HTTP/1.1 and did not ask for
    // a close.
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(accepted.empty());
}
