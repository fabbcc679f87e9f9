#pragma once
// The chat service as the tests see it: a loopback server with the REST API under "/v1"
// (answering the envelope {code, msg, data}), the media upload at "/media/upload" and the
// realtime WebSocket at "/ws". Tests script answers per method and path and inspect what
// the client sent.
//
//   FakeChatService fake;
//   fake.rest("GET", "/users/me").reply(FakeResponse::ok({{"id", "u1"}}));
//   fake.rest("POST", "/auth/refresh").replies({FakeResponse::status(503), FakeResponse::ok(tokens)});
//   fake.rest("GET", "/chats/*/messages").handle([](const RecordedRequest& r) {
//       return FakeResponse::ok({{"limit", r.queryValue("limit").toStdString()}});
//   });
//   ... point the client at fake.baseUrl() / fake.wsUrl() ...
//   EXPECT_EQ(fake.lastRequest("GET", "/v1/users/me").headers.value("X-Platform"), "mobile");
//
// Paths are matched on their percent-encoded form, without the query; "*" stands for one
// path segment, and an exact path wins over a pattern. Unscripted paths answer HTTP 404 with
// the envelope {"code":404,"msg":"no scripted response for GET /v1/...","data":null}.
// Scripting "GET /ws" makes the WebSocket upgrade answer that response instead of switching.

#include "platform/http_server/http_server.h"
#include "platform/time/delay_group.h"
#include "tests/support/fake_service/fake_response.h"
#include "tests/support/fake_service/fake_ws_connection.h"
#include "tests/support/fake_service/recorded_request.h"

#include <QObject>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <vector>

namespace testsupport {

class FakeChatService : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const RecordedRequest&)>;
    using AsyncHandler = std::function<Task<FakeResponse>(RecordedRequest)>;

    // The answers of one method and path.
    class Route {
    public:
        // The same answer to every call.
        Route& reply(FakeResponse response);
        // One answer per call in turn; the last repeats.
        Route& replies(std::vector<FakeResponse> responses);
        Route& handle(Handler handler);
        Route& handleAsync(AsyncHandler handler);
        int calls() const { return calls_; }

    private:
        friend class FakeChatService;
        Task<FakeResponse> answer(RecordedRequest request);

        std::vector<FakeResponse> sequence_;
        Handler handler_;
        AsyncHandler asyncHandler_;
        int calls_ = 0;
    };

    // Listens on 127.0.0.1 at the port given, or at a free one.
    explicit FakeChatService(quint16 port = 0);
    ~FakeChatService() override;

    quint16 port() const { return http_.port(); }
    QString origin() const;   // http://127.0.0.1:port
    QString baseUrl() const;  // http://127.0.0.1:port/v1
    QString wsUrl() const;    // ws://127.0.0.1:port/ws
    QString mediaUploadUrl() const;

    // A REST path under "/v1": rest("GET", "/users/me") scripts GET /v1/users/me.
    Route& rest(const QByteArray& method, const QString& path);
    // A path at the origin itself ("/media/upload", "/ws").
    Route& route(const QByteArray& method, const QString& path);

    // Every HTTP request received, in order (WebSocket upgrades that switched excluded).
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    // Those matching a method and full path or pattern ("/v1/chats/*").
    std::vector<RecordedRequest> requests(const QByteArray& method, const QString& path) const;
    // The last matching request; fails the test and returns an empty request when none.
    RecordedRequest lastRequest(const QByteArray& method, const QString& path) const;
    // Spins until at least count requests have arrived in all.
    bool waitForRequests(std::size_t count);
    void clearRequests() { requests_.clear(); }
    // Off: requests are answered but not kept (a long-running service would only grow), and
    // the local service forgets the realtime frames it has handled.
    void setRecording(bool on) { recording_ = on; }
    bool recording() const { return recording_; }
    HttpServer& httpServer() { return http_; }

    // The handshake script copied into each new realtime connection.
    WsHandshakeScript& handshake() { return handshake_; }
    // Every realtime connection accepted so far, open or closed, in order.
    const std::vector<FakeWsConnection*>& wsConnections() const { return ws_; }
    int wsOpenConnections() const;
    // Spins until count connections have been accepted in all and returns the count-th
    // (count 0: at least one, and the latest); nullptr, with a test failure, when none came.
    FakeWsConnection* waitForWsConnection(std::size_t count = 0);
    // Called for each new realtime connection after its handshake script has started.
    void onWsConnection(std::function<void(FakeWsConnection&)> hook) { wsHook_ = std::move(hook); }

signals:
    void requestReceived();

private:
    Task<HttpResponse> serve(HttpRequest request);
    Route* find(const QByteArray& method, const QByteArray& path);
    FakeResponse mediaUploadDefault(const RecordedRequest& request) const;
    void acceptWs();

    HttpServer http_;
    QWebSocketServer wsServer_;
    std::map<std::pair<QByteArray, QByteArray>, Route> routes_;
    std::vector<RecordedRequest> requests_;
    WsHandshakeScript handshake_;
    std::vector<FakeWsConnection*> ws_;
    std::function<void(FakeWsConnection&)> wsHook_;
    bool recording_ = true;
    DelayGroup delays_;
};

} // namespace testsupport
