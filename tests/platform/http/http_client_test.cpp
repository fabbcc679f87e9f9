/*
 * Checks the HTTP client against real loopback servers: how requests are built, how failures are
 * sorted into kinds, and how timeouts, cancellation, interceptors, streams and multipart bodies
 * behave. Most tests share a fixture whose server records requests in `seen` and picks the answer
 * by path, so what was sent can be compared with what came back. Timeouts run on a virtual clock
 * that the tests advance by hand, while sockets need real time. A timeout test therefore pumps
 * events first, then advances to one millisecond before the limit, and then onto it.
 */
#include "platform/http/http_client.h"

#include "platform/http_server/http_server.h"
#include "platform/time/delay_group.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/multipart.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/fake_service/tls_test_server.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

using testsupport::PendingCall;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// A loopback server that records requests and answers by path:
//   /echo     200, body: method, target and body of the request
//   /status/N status N with body "s"
//   /hold     answers after a virtual 20 s
//   /drop     closes the connection without answering
//   /big      200 with 300 KiB
struct ClientFixture : ::testing::Test {
    // The order of these members matters: they are built from the top and destroyed from the
    // bottom, so the virtual clock is in force before the server exists and outlives the waits
    // that run on it.
    VirtualClock clock;
    ScopedClock useClock{clock};
    std::vector<HttpRequest> seen;
    // Held answers end after the server (declared before it): a test may leave one held.
    DelayGroup held;
    HttpServer server{[this](HttpRequest r) { return handle(std::move(r)); }};

    void SetUp() override { ASSERT_TRUE(server.listen()); }

    Task<HttpResponse> handle(HttpRequest r)
    {
        // Recorded before any wait, so a test can take the size of `seen` as the sign that a
        // request has arrived, even while its answer is held.
        seen.push_back(r);
        // Cuts "/v1" and keeps the slash after it: "/v1/echo" becomes "/echo", so calls with and
        // without the base path share the routes. Only this local copy is cut; `seen` keeps the
        // full path.
        QByteArray path = r.path.startsWith("/v1/") ? r.path.mid(3) : r.path;
        if (path.startsWith("/echo")) co_return HttpResponse::text(200, r.method + " " + r.target + "\n" + r.body);
        // The prefix "/status/" is 8 characters long, so "/status/503" leaves "503".
        if (path.startsWith("/status/")) co_return HttpResponse::text(path.mid(8).toInt(), "s");
        if (path == "/hold") {
            // The answer is the same whether the wait ran out or was ended early, so its result is
            // set aside.
            const bool passed = co_await held.wait(20'000);
            (void)passed;
            co_return HttpResponse::text(200, "late");
        }
        if (path == "/drop") co_return HttpResponse::dropped();
        if (path == "/big") co_return HttpResponse::text(200, QByteArray(300 * 1024, 'x'));
        co_return HttpResponse::text(404, "no route");
    }

    // The base ends in a slash and the tests' paths begin with one; the client joins "/v1/" and
    // "/echo/..." with a single slash between them.
    HttpClientOptions options() const { return {.baseUrl = server.origin() + "/v1/"}; }
};

// An exception_ptr can be looked into only by rethrowing it, so `e` must hold an exception. Any
// other type fails the test at once; the kind returned after that only completes the function, so
// a test that expects `unknown` cannot pass by accident.
HttpErrorKind kindOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const HttpError& error) {
        return error.kind();
    } catch (...) {
    }
    ADD_FAILURE() << "not an HttpError";
    return HttpErrorKind::unknown;
}

} // namespace

TEST_F(ClientFixture, JoinsBaseUrlPathAndEncodedQueryAndMergesHeaders)
{
    HttpClientOptions o{.baseUrl = server.origin()};
    o.headers.set("Content-Type", "application/json");
    o.headers.set("X-Default", "d");
    HttpClient client(o);
    // The value holds characters that have a meaning of their own in a query. Sent unescaped,
    // "&d=é" would arrive as a second item and "q" would end at "c".
    auto request = HttpRequestOptions::get("/echo", {{"q", "a+b c&d=é"}, {"n", "1"}});
    request.headers.set("x-default", "mine");
    HttpClientResponse r = runTask(client.send(request));

    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].queryItems().queryItemValue("q", QUrl::FullyDecoded), QString::fromUtf8("a+b c&d=é"));
    EXPECT_EQ(seen[0].queryItems().queryItemValue("n"), "1");
    // The names differ only in case, so the request's header must replace the default. values()
    // lists all fields of that name, and a default sent alongside would appear as a second entry.
    EXPECT_EQ(seen[0].headers.values("X-Default"), QList<QByteArray>{"mine"});
    EXPECT_EQ(seen[0].headers.value("Content-Type"), "application/json");
    EXPECT_EQ(r.url.path(), "/echo");
}

TEST_F(ClientFixture, SendsJsonBodiesAndKeepsEncodedPathSegments)
{
    HttpClient client(options());
    // Decoded, %2F would become a path separator and %3F would start a query. The server must
    // therefore see the segment exactly as the caller encoded it.
    runTask(client.send(HttpRequestOptions::withJson("PATCH", "/echo/a%2Fb%20c%3F", Json{{"k", 1}})));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].path, "/v1/echo/a%2Fb%20c%3F");
    EXPECT_EQ(seen[0].body, R"({"k":1})");
    EXPECT_EQ(seen[0].headers.value("Content-Type"), "application/json");
}

TEST_F(ClientFixture, StatusOutside2xxIsABadResponseUnlessAccepted)
{
    HttpClient client(options());
    for (int status : {400, 404, 418, 503}) {
        PendingCall<HttpClientResponse> call(client.send(HttpRequestOptions::get(QStringLiteral("/status/%1").arg(status))));
        ASSERT_TRUE(call.wait());
        const HttpError* e = call.error<HttpError>();
        ASSERT_NE(e, nullptr) << status;
        EXPECT_EQ(e->kind(), HttpErrorKind::badResponse);
        EXPECT_EQ(e->statusCode(), status);
        // The error carries the whole response, so a caller can still read the body of a refused
        // status.
        EXPECT_EQ(e->response()->body, "s");
    }
    auto accepted = HttpRequestOptions::get("/status/404");
    // With this set, the same 404 comes back as an ordinary response; without it, runTask would
    // throw here.
    accepted.acceptAnyStatus = true;
    EXPECT_EQ(runTask(client.send(accepted)).status, 404);
}

TEST_F(ClientFixture, TransportFailuresHaveTheirKinds)
{
    HttpClient client(options());
    {
        PendingCall<HttpClientResponse> call(client.send(HttpRequestOptions::get("/drop")));
        ASSERT_TRUE(call.wait());
        EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::connectionError);
    }
    {
        // Listens only to get a port number, then closes it, so that nothing answers there and the
        // connection is refused. The absolute URL is used in place of the client's base URL.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        QString url = QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort());
        closed.close();
        PendingCall<HttpClientResponse> call(client.send(HttpRequestOptions::get(url)));
        ASSERT_TRUE(call.wait());
        const HttpError* e = call.error<HttpError>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind(), HttpErrorKind::connectionError);
        EXPECT_TRUE(e->isSocketError());
    }
    {
        testsupport::TlsTestServer tls;
        tls.route("/", testsupport::TlsReply::html("hi"));
        PendingCall<HttpClientResponse> untrusted(client.send(HttpRequestOptions::get(tls.url("/"))));
        ASSERT_TRUE(untrusted.wait());
        EXPECT_EQ(kindOf(untrusted.exception()), HttpErrorKind::badCertificate);

        // Same server and route, now with a configuration made for it: the body arrives, so the
        // failure above came from the certificate and not from the server.
        HttpClient trusting({.sslConfiguration = tls.clientSslConfiguration()});
        EXPECT_EQ(runTask(trusting.send(HttpRequestOptions::get(tls.url("/")))).body, "hi");
    }
}

TEST_F(ClientFixture, ReceiveTimeoutRunsOnTheClockInForce)
{
    HttpClient client({.baseUrl = server.origin(), .receiveTimeoutMs = 15'000});
    PendingCall<HttpClientResponse> call(client.send(HttpRequestOptions::get("/hold")));
    // The server can see the request before the client hears it went out and arms its timer:
    // wait for both the server's hold and the client's receive timer.
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1 && clock.pendingTimers() == 2; }));
    // The server's hold lasts 20 s and the receive limit is 15 s, so the limit is what ends this
    // call, at 14'999 + 1.
    clock.advance(14'999);
    testsupport::processEvents();
    EXPECT_FALSE(call.done());
    clock.advance(1);
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::receiveTimeout);

    // The request's own value wins over the client's; 0 turns the timeout off.
    auto patient = HttpRequestOptions::get("/hold");
    patient.receiveTimeoutMs = 0;
    PendingCall<HttpClientResponse> late(client.send(patient));
    // With its timeout off the client has no receive timer to wait for. handle() records the
    // request and goes straight into its wait, so the 20 s are running once the second entry is
    // there.
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    clock.advance(20'000);
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(late.value().body, "late");
}

TEST_F(ClientFixture, ConnectTimeoutWhenTheHandshakeNeverCompletes)
{
    testsupport::TlsTestServer tls;
    tls.setStallHandshake(true);
    // The receive limit is set shorter than the connect limit on purpose: a call still open at
    // 9'999 ms proves that the 1'000 ms do not count during the handshake.
    HttpClient client({.connectTimeoutMs = 10'000, .receiveTimeoutMs = 1'000,
                       .sslConfiguration = tls.clientSslConfiguration()});
    PendingCall<HttpClientResponse> call(client.send(HttpRequestOptions::get(tls.url("/"))));
    // Gives the sockets some real time to connect; the virtual clock stands still meanwhile.
    testsupport::processEvents(10);
    clock.advance(9'999);
    testsupport::processEvents();
    EXPECT_FALSE(call.done());
    clock.advance(1);
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::connectTimeout);
}

TEST_F(ClientFixture, SendTimeoutWhenThePeerStopsReadingTheBody)
{
    // Accepts and never reads: the body backs up in the socket buffers.
    QTcpServer deaf;
    ASSERT_TRUE(deaf.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket*> held;
    // Takes the connection but leaves its data unread. The sockets are children of the server,
    // which deletes them, so the vector owns nothing.
    QObject::connect(&deaf, &QTcpServer::newConnection, [&] { held.push_back(deaf.nextPendingConnection()); });

    // The three limits differ so that the kind tells which one ended the call. At 89'999 ms the
    // connect and receive limits are long past, yet the call must still be open because its body
    // is still going out.
    HttpClient client({.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(deaf.serverPort()),
                       .connectTimeoutMs = 10'000, .sendTimeoutMs = 90'000, .receiveTimeoutMs = 15'000});
    HttpRequestOptions request;
    request.method = "POST";
    request.path = "/upload";
    // 64 MiB is meant to be far more than the socket buffers take, so the send gets going and then
    // stalls partway; the last check confirms that it never reached the total.
    request.body = QByteArray(64 * 1024 * 1024, 'b');
    int64_t lastSent = 0;
    request.onSendProgress = [&](int64_t sent, int64_t) { lastSent = sent; };
    PendingCall<HttpClientResponse> call(client.send(request));
    ASSERT_TRUE(spinUntil([&] { return lastSent > 0; }));
    // Real time for the buffers to fill, at no cost to the 90 s on the virtual clock.
    testsupport::processEvents(50);
    clock.advance(89'999);
    testsupport::processEvents();
    EXPECT_FALSE(call.done());
    clock.advance(1);
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::sendTimeout);
    EXPECT_LT(lastSent, 64 * 1024 * 1024);
}

TEST_F(ClientFixture, CancelTokenAbortsAndRefusesLaterRequests)
{
    HttpClient client(options());
    HttpCancelToken token;
    auto request = HttpRequestOptions::get(server.origin() + "/hold");
    // The request's token and the test's share one state, so cancel() on the local one reaches the
    // request under way.
    request.cancelToken = token;
    PendingCall<HttpClientResponse> call(client.send(request));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    token.cancel();
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::cancel);

    // A cancelled token stays cancelled: the same request fails at once with the same kind and
    // never reaches the server, whose count stays at one.
    PendingCall<HttpClientResponse> after(client.send(request));
    ASSERT_TRUE(after.wait());
    EXPECT_EQ(kindOf(after.exception()), HttpErrorKind::cancel);
    EXPECT_EQ(seen.size(), 1u);
}

// A caller that owns its client and drops it as soon as its request ends, as a one-off fetch
// does. The end reaches it from the reply's own signals (its abort() among them), and the reply
// goes on using itself after them: it must not be freed there. Memory checkers see the fault.
Task<QString> endWithOwnClient(HttpClientOptions options, HttpRequestOptions request, bool streamed)
{
    // The parameters are taken by value because the coroutine outlives the expression that starts
    // it; references to the caller's temporaries would dangle after the first suspension.
    auto client = std::make_unique<HttpClient>(std::move(options));
    QString outcome;
    try {
        if (streamed) {
            auto stream = co_await client->openStream(std::move(request));
            qsizetype bytes = 0;
            while (auto chunk = co_await stream->next()) bytes += chunk->size();
            // The stream is released before the client that opened it.
            stream.reset();
            client.reset();
            co_return QString::number(bytes);
        }
        // The echo starts with the method, so the first four characters of "GET /echo" are "GET "
        // with its space, as the table of cases expects.
        outcome = QString::fromUtf8((co_await client->send(std::move(request))).body.left(4));
    } catch (const HttpError& error) {
        outcome = QStringLiteral("error %1").arg(int(error.kind()));
    }
    client.reset();
    co_return outcome;
}

TEST_F(ClientFixture, ACallerMayDropItsClientAsSoonAsItsRequestEnds)
{
    const QString timedOut = QStringLiteral("error %1").arg(int(HttpErrorKind::receiveTimeout));
    const QString cancelled = QStringLiteral("error %1").arg(int(HttpErrorKind::cancel));
    struct Case {
        const char* name;
        const char* path;
        bool streamed;
        bool byCancel;
        QString outcome;
    };
    const Case cases[] = {
        {"answered", "/echo", false, false, "GET "},
        {"streamed to its end", "/big", true, false, QString::number(300 * 1024)},
        {"timed out while waiting for the answer", "/hold", false, false, timedOut},
        {"timed out while waiting for a stream's head", "/hold", true, false, timedOut},
        {"cancelled while waiting for the answer", "/hold", false, true, cancelled},
        {"cancelled while waiting for a stream's head", "/hold", true, true, cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, since the wait below looks for exactly one request.
        seen.clear();
        // Made anew for each case: a token cancelled by one case would refuse the next request
        // that carries it.
        HttpCancelToken token;
        const bool held = QByteArray(c.path) == "/hold";
        auto request = HttpRequestOptions::get(server.origin() + c.path);
        if (c.byCancel) request.cancelToken = token;
        PendingCall<QString> call(
            endWithOwnClient({.receiveTimeoutMs = c.byCancel ? 0 : 5'000}, std::move(request), c.streamed));
        if (held) {
            // A timed case needs two timers before the clock may move, the server's hold and the
            // client's receive limit; advancing earlier would arm the limit too late to fire. A
            // cancelled case has its limit turned off with 0, so the arrival of the request is
            // enough.
            ASSERT_TRUE(spinUntil([&] { return seen.size() == 1 && (c.byCancel || clock.pendingTimers() == 2); }));
            if (c.byCancel) token.cancel();
            else clock.advance(5'000);
        }
        ASSERT_TRUE(call.wait());
        EXPECT_EQ(call.value(), c.outcome);
        // A hold left over from this case would count towards the two timers awaited by the next
        // one, which could then advance the clock before its client had armed its limit.
        if (held) clock.advance(20'000); // the server's hold ends
        testsupport::processEvents();
    }
}

TEST_F(ClientFixture, MultipartFromMemoryAndFileWithProgress)
{
    testsupport::TempDir dir;
    QByteArray fileBytes(200 * 1024, 'f');
    {
        QFile f(dir.file("clip.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fileBytes);
    }
    HttpClient client(options());
    // The base interceptor adds no steps of its own; the form must come through the interceptor
    // chain unchanged.
    client.addInterceptor(std::make_shared<HttpInterceptor>());
    HttpRequestOptions request;
    request.method = "POST";
    request.path = server.origin() + "/echo";
    request.headers.set("Content-Type", "application/json");  // replaced by the form's own
    // One part comes from memory and one from a path. The first file name contains a quote and a
    // line break, which, written raw into the part's header, would end the quoted name or start a
    // new header line.
    request.form = HttpMultipartForm{{
        {.fieldName = "file", .fileName = "a\"b\r\n.png", .contentType = "image/png", .bytes = "PNGDATA"},
        {.fieldName = "clip", .fileName = "clip.bin", .contentType = "application/octet-stream",
         .filePath = dir.file("clip.bin")},
    }};
    std::vector<std::pair<int64_t, int64_t>> progress;
    request.onSendProgress = [&](int64_t sent, int64_t total) { progress.emplace_back(sent, total); };
    runTask(client.send(request));

    ASSERT_EQ(seen.size(), 1u);
    auto parts = testsupport::parseMultipart(seen[0].headers.value("Content-Type"), seen[0].body);
    ASSERT_TRUE(parts.has_value()) << seen[0].headers.value("Content-Type").toStdString();
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ(parts->at(0).name, "file");
    EXPECT_EQ(parts->at(0).contentType, "image/png");
    EXPECT_EQ(parts->at(0).bytes, "PNGDATA");
    EXPECT_FALSE(parts->at(0).filename.contains('\n'));
    EXPECT_EQ(parts->at(1).filename, "clip.bin");
    EXPECT_EQ(parts->at(1).bytes, fileBytes);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    // The total counts the body as sent, with boundaries and part headers, and not just the bytes
    // of the two files.
    EXPECT_EQ(progress.back().second, seen[0].body.size());
    // Progress may repeat a value but must not go back.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);

    HttpRequestOptions missing = request;
    // The client reads the file itself, so a missing one surfaces only when the request is sent,
    // and still as an HttpError, of kind `unknown`.
    missing.form->files[1].filePath = dir.file("gone.bin");
    PendingCall<HttpClientResponse> call(client.send(missing));
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(kindOf(call.exception()), HttpErrorKind::unknown);
}

namespace {

// Adds a header, records what it saw, and answers a 503 by sending the request again to
// another path through the same client.
struct RecordingInterceptor : HttpInterceptor {
    // Not owned: the client holds its interceptors through shared pointers, and an owning pointer
    // back would form a cycle. It must be set before the first 503 arrives.
    HttpClient* client = nullptr;
    std::vector<QString> log;

    Task<HttpRequestOptions> onRequest(HttpRequestOptions request) override
    {
        log.push_back("request " + request.path);
        request.headers.set("X-Step", "1");
        co_return request;
    }
    Task<HttpClientResponse> onResponse(HttpClientResponse response) override
    {
        log.push_back(QStringLiteral("response %1").arg(response.status));
        co_return response;
    }
    Task<HttpClientResponse> onError(HttpError error) override
    {
        // Failures without a response have no status and are logged as 0.
        log.push_back(QStringLiteral("error %1").arg(error.statusCode().value_or(0)));
        // Throwing the error again passes it on to the caller, as the 404 at the end of the test
        // does.
        if (error.statusCode() != 503) throw error;
        // This request runs through the same interceptors, so its own lines enter the log before
        // the first call ends. It must go to a path that does not answer 503, or onError would
        // call itself without end.
        co_return co_await client->send(HttpRequestOptions::get("/echo"));
    }
};

} // namespace

TEST_F(ClientFixture, InterceptorStepsSeeRequestsResponsesAndMayAnswerFailures)
{
    HttpClient client(options());
    auto steps = std::make_shared<RecordingInterceptor>();
    steps->client = &client;
    client.addInterceptor(steps);

    HttpClientResponse r = runTask(client.send(HttpRequestOptions::get("/status/503")));
    EXPECT_EQ(r.status, 200);
    // There is one "response 200" and not two: the answer that onError supplies is not passed
    // through onResponse again for the first request.
    EXPECT_EQ(steps->log, (std::vector<QString>{"request /status/503", "error 503", "request /echo", "response 200"}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].headers.value("X-Step"), "1");

    PendingCall<HttpClientResponse> failing(client.send(HttpRequestOptions::get("/status/404")));
    ASSERT_TRUE(failing.wait());
    EXPECT_EQ(failing.error<HttpError>()->statusCode(), 404);
}

TEST_F(ClientFixture, StreamsTheBodyInChunksAndStopsOnCancel)
{
    HttpClient client(options());
    auto request = HttpRequestOptions::get(server.origin() + "/big");
    auto stream = runTask(client.openStream(request));
    // The status is known as soon as the stream opens, before any of the body is read.
    EXPECT_EQ(stream->status(), 200);
    QByteArray got;
    while (auto chunk = runTask(stream->next())) got += *chunk;
    EXPECT_EQ(got.size(), 300 * 1024);

    auto again = runTask(client.openStream(request));
    auto first = runTask(again->next());
    ASSERT_TRUE(first.has_value());
    // No chunk size is promised; the first chunk may hold anything up to the whole body.
    EXPECT_LE(first->size(), 300 * 1024);
    again->cancel();
    // After cancel() the stream ends with an empty optional, just as it does at the end of the
    // body, and does not throw. A caller that must tell the two apart has to remember that it
    // cancelled.
    EXPECT_FALSE(runTask(again->next()).has_value());
}

TEST_F(ClientFixture, RedirectsCanBeLeftToTheCaller)
{
    testsupport::TlsTestServer tls;
    tls.route("/a", testsupport::TlsReply::redirect("/b"));
    tls.route("/b", testsupport::TlsReply::html("page b"));
    HttpClient client({.sslConfiguration = tls.clientSslConfiguration()});

    HttpClientResponse followed = runTask(client.send(HttpRequestOptions::get(tls.url("/a"))));
    EXPECT_EQ(followed.body, "page b");
    // The response reports the URL it finally came from, not the one asked for.
    EXPECT_EQ(followed.url.path(), "/b");

    auto manual = HttpRequestOptions::get(tls.url("/a"));
    manual.followRedirects = false;
    // Left unfollowed, a 302 lies outside 2xx and would be thrown as a bad response, so both
    // settings are needed to get the hop itself.
    manual.acceptAnyStatus = true;
    HttpClientResponse hop = runTask(client.send(manual));
    EXPECT_EQ(hop.status, 302);
    // The header is handed over as the server wrote it, here a relative path.
    EXPECT_EQ(hop.headers.value("Location"), "/b");
}

TEST(HttpErrorText, NamesKindStatusAndPathButNoQueryOrHeaders)
{
    HttpRequestOptions request = HttpRequestOptions::get("/chats?token=secret");
    request.headers.set("Authorization", "Bearer secret");
    HttpClientResponse response;
    response.status = 503;
    HttpError e(HttpErrorKind::badResponse, "status 503", request, response);
    // The path is cut at the question mark, so "/chats?token=secret" is printed as "/chats".
    EXPECT_EQ(e.toString(), "HttpError(HttpErrorKind.badResponse, status 503, GET /chats: status 503)");
    // Checked on its own because code that catches std::exception reads what() and not toString().
    EXPECT_FALSE(QString::fromUtf8(e.what()).contains("secret"));
}
