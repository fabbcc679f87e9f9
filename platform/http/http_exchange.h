#pragma once
// One request on the wire (internal to HttpClient): builds the QNetworkRequest, runs the
// connect, send and receive timers on the clock in force, and turns the reply's outcome into
// a response or an HttpError.
//
// Phases: connecting (until the socket shows life: TLS done, body bytes written, request
// sent or an answer begun), sending (a body until it is written whole), receiving (the wait
// for each further piece of the answer). A timer that runs out aborts the reply.

#include "platform/async/completer.h"
#include "platform/http/http_client.h"
#include "platform/http/http_host_route.h"
#include "platform/time/clock.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The path against the base URL (paths that are absolute URLs stand alone), with the query
// parameters percent-encoded and appended.
QUrl resolveRequestUrl(const QString& baseUrl, const HttpRequestOptions& request);

class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
    HttpExchange(HttpRequestOptions request, QUrl url, const HttpClientOptions& client, bool streamed);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Raises HttpError when the request cannot be built (a file part that cannot be opened).
    void start(QNetworkAccessManager& nam);

    Task<void> finished();
    // The status and headers are in, or the reply finished without them.
    Task<void> headersArrived();
    // Streamed replies: the next piece of the body, nullopt at the end; raises on failure.
    Task<std::optional<QByteArray>> nextChunk();
    // Stops the reply without reporting a failure.
    void abortQuietly();

    std::optional<HttpError> failure() const;
    int status() const;
    HttpHeaders responseHeaders() const;
    QUrl responseUrl() const;
    // The whole answer (replies that are not streamed).
    HttpClientResponse response() const;

private:
    enum class Phase { connecting, sending, receiving, done };

    void wire();
    void connectDone();
    void sendDone();
    void armReceive();
    void failWith(HttpErrorKind kind);
    void onFinished();
    void later(void (*step)(HttpExchange&));
    void wake();
    TimerHandle timer(int64_t ms, HttpErrorKind kind);

    HttpRequestOptions request_;
    QUrl url_;
    HttpClientOptions client_;
    bool streamed_;
    bool hasBody_ = false;
    int64_t connectMs_;
    int64_t sendMs_;
    int64_t receiveMs_;
    int64_t stallMs_;

    QPointer<QNetworkReply> reply_;
    Phase phase_ = Phase::connecting;
    TimerHandle connectTimer_;
    TimerHandle sendTimer_;
    TimerHandle receiveTimer_;
    TimerHandle stallTimer_;
    std::optional<HttpErrorKind> abortedAs_;
    bool quietAbort_ = false;
    bool sawSslErrors_ = false;
    // The local route this request's host takes, when one is in force for it.
    std::optional<HttpHostRoute> route_;
    bool headersIn_ = false;
    bool finished_ = false;
    int cancelListener_ = 0;
    QByteArray body_;
    std::optional<HttpError> failure_;

    QObject anchor_; // posted resumptions end with the exchange
    Completer<void> done_;
    Completer<void> headers_;
    std::optional<Completer<void>> chunkWaiter_;
};
