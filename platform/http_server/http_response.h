#pragma once
// What a handler of the loopback HTTP server answers: a status with its exact reason phrase,
// header fields as given, and either a whole body or a producer that streams it.
//
//   co_return HttpResponse::json(200, R"({"ok":true})");
//   co_return HttpResponse::text(429, "slow down").withReason("Too Many Requests");
//   co_return HttpResponse::streamed(200, "text/event-stream", produce);

#include "platform/async/task.h"
#include "platform/http_server/http_headers.h"
#include "platform/http_server/http_stream_writer.h"

#include <QByteArray>

#include <functional>

using HttpStreamProducer = std::function<Task<void>(HttpStreamWriter)>;

struct HttpResponse {
    int status = 200;
    QByteArray reason;            // empty: the standard phrase of status
    HttpHeaders headers;          // Content-Length is added unless given or streamed
    QByteArray body;
    HttpStreamProducer stream;    // set: the body is written by the producer as it runs
    bool dropConnection = false;  // close the connection without answering

    static HttpResponse empty(int status);
    static HttpResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse streamed(int status, const QByteArray& contentType, HttpStreamProducer producer);
    // An abrupt close in place of an answer (a connection error for the client).
    static HttpResponse dropped();

    HttpResponse withHeader(const QByteArray& name, const QByteArray& value) &&;
    HttpResponse withReason(const QByteArray& phrase) &&;

    // "Not Found" for 404; "Unknown" for codes without a standard phrase.
    static QByteArray standardReason(int status);
};
