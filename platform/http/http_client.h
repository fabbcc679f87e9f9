#pragma once
// The application's HTTP client over QNetworkAccessManager: a base URL and default headers,
// per-request connect/send/receive timeouts on the clock in force, interceptors with request,
// response and error steps, typed failures (HttpError), upload progress and streamed bodies.
//
//   HttpClient client({.baseUrl = "https://host/v1", .connectTimeoutMs = 10'000});
//   client.addInterceptor(std::make_shared<MyInterceptor>());
//   HttpClientResponse r = co_await client.send(HttpRequestOptions::get("/users/me"));
//   Json body = r.json().value_or(Json());
//
// A status outside 200..299 fails with HttpError kind badResponse (carrying the response)
// unless the request accepts every status.

#include "platform/async/task.h"
#include "platform/http/http_cancel_token.h"
#include "platform/http/http_types.h"

#include <QNetworkProxy>
#include <QSslConfiguration>

#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class HttpClient;

// One step of the client's pipeline. The request step may change the request or throw; the
// response step sees every 2xx (or accepted) response; the error step may answer a failure
// with a response (by sending a new request, say) or rethrow it. Steps run in the order the
// interceptors were added.
class HttpInterceptor {
public:
    virtual ~HttpInterceptor() = default;
    virtual Task<HttpRequestOptions> onRequest(HttpRequestOptions request);
    virtual Task<HttpClientResponse> onResponse(HttpClientResponse response);
    // The default passes the failure on unchanged.
    virtual Task<HttpClientResponse> onError(HttpError error);
};

struct HttpClientOptions {
    QString baseUrl;              // paths that are not absolute URLs are appended to it
    HttpHeaders headers;          // default headers; a request's own headers replace equal names
    int64_t connectTimeoutMs = 0; // 0: no timeout
    int64_t sendTimeoutMs = 0;
    int64_t receiveTimeoutMs = 0;
    // Once the answer's headers are in: the longest pause between two pieces of its body; 0: none.
    int64_t stallTimeoutMs = 0;
    // How long a connection left idle stays open for the next request; 0: the network layer's.
    int64_t idleConnectionMs = 0;
    // TLS settings (a test CA, say); the system defaults when absent.
    std::optional<QSslConfiguration> sslConfiguration;
    // The route of every request of this client; absent: the application's default.
    std::optional<QNetworkProxy> proxy;
};

// A response whose body is read chunk by chunk (HttpClient::openStream).
class HttpResponseStream {
public:
    virtual ~HttpResponseStream() = default;
    int status() const { return status_; }
    const HttpHeaders& headers() const { return headers_; }
    const QUrl& url() const { return url_; }
    // The next chunk of the body; nullopt at its end. A transport failure or a receive timeout
    // raises HttpError.
    virtual Task<std::optional<QByteArray>> next() = 0;
    // Stops reading and closes the connection; later next() calls give nullopt.
    virtual void cancel() = 0;

protected:
    int status_ = 0;
    HttpHeaders headers_;
    QUrl url_;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientOptions& options() const { return options_; }
    void addInterceptor(std::shared_ptr<HttpInterceptor> interceptor);

    // Runs the request steps, sends, then the response or error steps.
    Task<HttpClientResponse> send(HttpRequestOptions request);
    // Runs the request steps and answers once the status and headers are in; the body follows
    // through the stream. Response and error steps do not run for streamed requests.
    Task<std::unique_ptr<HttpResponseStream>> openStream(HttpRequestOptions request);

    // The absolute URL of a request: its path against the base URL, with its query.
    QUrl resolve(const HttpRequestOptions& request) const;

private:
    class Impl;
    HttpClientOptions options_;
    std::vector<std::shared_ptr<HttpInterceptor>> interceptors_;
    std::unique_ptr<Impl> impl_;
};
