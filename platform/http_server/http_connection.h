#pragma once
// One client connection of HttpServer (internal): feeds the bytes to http-parser, runs the
// handler for each complete request and writes the answers in request order.
//
// Bytes leave the socket only once the parser has taken them and the request's head is known
// not to be a WebSocket upgrade that is taken over; such an upgrade is handed on with all of
// its bytes still unread.

#include "platform/async/task.h"
#include "platform/http_server/http_request.h"
#include "platform/http_server/http_response.h"

#include <QObject>
#include <QPointer>

#include <http_parser.h>

class HttpServer;
class QTcpSocket;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpServer* server);
    ~HttpConnection() override;

    bool isServing() const { return socket_ != nullptr && !closing_; }

private:
    static const http_parser_settings kSettings;

    // Parser callbacks.
    int onMessageBegin();
    int onUrl(const char* at, size_t len);
    int onHeaderField(const char* at, size_t len);
    int onHeaderValue(const char* at, size_t len);
    int onHeadersComplete();
    int onBody(const char* at, size_t len);
    int onMessageComplete();
    void commitHeader();

    void drive();
    void driveLoop();
    Task<void> serve(HttpRequest request, bool keepAlive);
    void writeHead(const HttpResponse& response, const QByteArray& framing, bool close);
    void refuseTooLarge();
    void failBadRequest();
    void closeAfterWrites();
    void handOver();

    QTcpSocket* socket_;
    HttpServer* server_;
    http_parser parser_{};
    qint64 fed_ = 0;               // bytes at the socket's front the parser has seen but not removed
    HttpRequest current_;
    QByteArray field_;
    QByteArray value_;
    bool inValue_ = false;
    bool headersDone_ = false;     // the current request's head has been parsed
    bool messageDone_ = false;
    bool keepAlive_ = true;
    bool busy_ = false;            // a handler runs; later pipelined requests wait in the socket
    bool closing_ = false;
    bool driving_ = false;
    bool upgrade_ = false;         // the current request is taken over as a WebSocket
    bool discarding_ = false;      // body above the limit: 413 sent, the rest is read and dropped
    qint64 discarded_ = 0;
};
