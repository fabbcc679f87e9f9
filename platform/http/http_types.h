#pragma once
// Values of the HTTP client: a request's options, a response, multipart forms and the typed
// failure HttpError with its kind.

#include "platform/http/http_cancel_token.h"
#include "platform/http_server/http_headers.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

// One part of a multipart/form-data body: bytes in memory or a file streamed from disk.
struct HttpFormFile {
    QByteArray fieldName;     // "file"
    QString fileName;
    QByteArray contentType;   // "image/jpeg"
    QByteArray bytes;         // used when filePath is empty
    QString filePath;         // streamed from here when set
};

struct HttpMultipartForm {
    QList<HttpFormFile> files;
};

using HttpQuery = QList<QPair<QString, QString>>;
using HttpProgress = std::function<void(int64_t sent, int64_t total)>;

struct HttpRequestOptions {
    QByteArray method = "GET";
    QString path;                 // relative to the client's base URL, or an absolute URL
    HttpQuery queryParameters;
    HttpHeaders headers;
    std::optional<QByteArray> body;          // sent as is
    std::optional<HttpMultipartForm> form;   // sent as multipart/form-data
    Json extra = Json::object();             // travels with the request through the steps
    // Per-request timeouts in ms; absent: the client's; 0: none.
    std::optional<int64_t> connectTimeoutMs;
    std::optional<int64_t> sendTimeoutMs;
    std::optional<int64_t> receiveTimeoutMs;
    bool followRedirects = true;
    // The name the TLS certificate is checked against (and sent as SNI) when the URL names
    // an address already resolved by the caller (the site's name then travels in the Host
    // header over HTTP/1.1).
    std::optional<QString> peerVerifyName;
    bool acceptAnyStatus = false;  // no badResponse failure for statuses outside 200..299
    HttpProgress onSendProgress;
    std::optional<HttpCancelToken> cancelToken;

    static HttpRequestOptions get(QString path, HttpQuery query = {});
    // A request with a JSON body (Content-Type application/json unless already set).
    static HttpRequestOptions withJson(QByteArray method, QString path, const Json& body);
};

struct HttpClientResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url;                     // the URL that answered
    HttpRequestOptions request;

    // The body as JSON; nullopt when empty or not JSON.
    std::optional<Json> json() const;
};

enum class HttpErrorKind {
    connectTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

// "HttpErrorKind.receiveTimeout"
QString toString(HttpErrorKind kind);

// Same scheme, host and port (a missing port counts as the scheme's default); false when
// either has no host.
bool isSameOrigin(const QUrl& a, const QUrl& b);

// A failed request: its kind, the HTTP status for badResponse, the response when one came,
// and whether the cause was a socket error (for unknown failures).
class HttpError : public std::exception {
public:
    HttpError(HttpErrorKind kind, QString message, HttpRequestOptions request = {},
              std::optional<HttpClientResponse> response = std::nullopt, bool socketError = false);

    HttpErrorKind kind() const { return kind_; }
    // The status of the response, when one came (badResponse always has one).
    std::optional<int> statusCode() const;
    const QString& message() const { return message_; }
    const HttpRequestOptions& request() const { return request_; }
    const std::optional<HttpClientResponse>& response() const { return response_; }
    bool isSocketError() const { return socketError_; }

    // "HttpError(HttpErrorKind.badResponse, status 503: ...)"; never carries headers or bodies.
    QString toString() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    HttpErrorKind kind_;
    QString message_;
    HttpRequestOptions request_;
    std::optional<HttpClientResponse> response_;
    bool socketError_;
    std::string what_;
};
