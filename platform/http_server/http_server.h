#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the loopback endpoints of the application and for
// the fake chat service of the tests. Handlers are coroutines, so they can await; one
// connection answers its requests one after another, so keep-alive and pipelined requests
// come back in order. Malformed requests get 400 and the connection is closed; bodies above
// the limit get 413. A WebSocket upgrade can be taken over with its bytes still unread on
// the socket, as QWebSocketServer::handleConnection expects.
//
//   HttpServer server([](HttpRequest req) -> Task<HttpResponse> {
//       if (req.path != "/mcp") co_return HttpResponse::text(404, "no such route");
//       co_return HttpResponse::json(200, co_await answer(req.body));
//   });
//   server.setMaxBodyBytes(1 << 20);
//   server.setUpgradeHandler(
//       [](const HttpRequest& head) { return head.path == "/ws"; },
//       [&ws](QTcpSocket* socket, const HttpRequest&) { ws.handleConnection(socket); });
//   if (!server.listen()) fail(server.errorString());
//   QString url = server.origin() + "/mcp";      // "http://127.0.0.1:<port>/mcp"

#include "platform/async/task.h"
#include "platform/http_server/http_request.h"
#include "platform/http_server/http_response.h"

#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<Task<HttpResponse>(HttpRequest)>;
    // Decides from the request line and headers whether a WebSocket upgrade is taken over.
    using UpgradeFilter = std::function<bool(const HttpRequest& head)>;
    // Receives the socket without a parent and with the upgrade request unread; it owns it.
    using UpgradeTaker = std::function<void(QTcpSocket* socket, const HttpRequest& head)>;

    static constexpr qint64 kDefaultMaxBodyBytes = 8 * 1024 * 1024;

    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1, or another loopback address; port 0 takes any free port (see port()).
    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening and drops every open connection (not from inside a handler).
    void close();
    bool isListening() const { return tcp_.isListening(); }
    quint16 port() const { return tcp_.serverPort(); }
    QString origin() const;
    QString errorString() const { return tcp_.errorString(); }

    void setMaxBodyBytes(qint64 bytes) { maxBodyBytes_ = bytes; }
    qint64 maxBodyBytes() const { return maxBodyBytes_; }

    // Requests without a taken-over upgrade reach the handler as usual (and their connection
    // closes after the answer).
    void setUpgradeHandler(UpgradeFilter filter, UpgradeTaker taker);

    // Connections currently served over HTTP (taken-over ones no longer count).
    int openConnections() const;

private:
    friend class HttpConnection;
    void onNewConnection();

    Handler handler_;
    UpgradeFilter upgradeFilter_;
    UpgradeTaker upgradeTaker_;
    qint64 maxBodyBytes_ = kDefaultMaxBodyBytes;
    QTcpServer tcp_;
};
