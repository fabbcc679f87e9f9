#pragma once
// A byte-level HTTP client for the server tests: writes exactly the bytes given and reads the
// answers back one by one, so pipelining, framing and closes are visible.

#include "platform/http_server/http_headers.h"

#include <QByteArray>
#include <QTcpSocket>

#include <optional>

struct RawResponse {
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
};

class RawHttpClient {
public:
    explicit RawHttpClient(quint16 port);

    void send(const QByteArray& bytes);
    // Waits for the next complete answer; nullopt when the connection ended first.
    std::optional<RawResponse> next();
    // Waits until the server has closed the connection.
    bool waitClosed();
    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket& socket() { return socket_; }

private:
    std::optional<RawResponse> parseOne();

    QTcpSocket socket_;
    QByteArray buffer_;
};
