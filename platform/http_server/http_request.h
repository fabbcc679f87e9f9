#pragma once
// One request as the loopback HTTP server received it: the request line as sent, every
// header field in order, and the whole body (chunked bodies already decoded).
//
//   if (req.method == "POST" && req.path == "/mcp") {
//       auto auth = req.headers.value("authorization");
//       auto body = json::tryParse(req.body.toStdString());
//   }

#include "platform/http_server/http_headers.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QUrlQuery>

struct HttpRequest {
    QByteArray method;   // "GET", "POST", ...
    QByteArray target;   // the request target as sent: "/v1/chats?limit=20"
    QByteArray path;     // the target's path, still percent-encoded: "/v1/chats"
    QByteArray query;    // the target's query without "?", empty when none
    int versionMajor = 1;
    int versionMinor = 1;
    HttpHeaders headers;
    QByteArray body;
    QHostAddress peerAddress;
    quint16 peerPort = 0;

    // "GET /v1/chats?limit=20 HTTP/1.1"
    QByteArray requestLine() const;
    QString decodedPath() const;
    QUrlQuery queryItems() const;
};
