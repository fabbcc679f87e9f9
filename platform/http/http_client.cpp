/*
 * Runs a request through the interceptors' request steps, hands it to an HttpExchange on the
 * client's one QNetworkAccessManager and turns the outcome into a response or an HttpError. send
 * waits for the whole exchange and then runs the response or error steps; openStream waits only
 * for the headers and returns an ExchangeStream that shares ownership of the exchange. Both use
 * options_ and impl_ after awaiting the request steps, so the client must still exist then.
 */
#include "platform/http/http_client.h"

#include "platform/async/completer.h"
#include "platform/http/http_exchange.h"

#include <QNetworkAccessManager>

Task<HttpRequestOptions> HttpInterceptor::onRequest(HttpRequestOptions request)
{
    co_return request;
}

Task<HttpClientResponse> HttpInterceptor::onResponse(HttpClientResponse response)
{
    co_return response;
}

Task<HttpClientResponse> HttpInterceptor::onError(HttpError error)
{
    throw error;
    // Never reached, but it makes this function a coroutine, so the error goes through the Task
    // instead of being thrown out of the call itself.
    co_return HttpClientResponse{};
}

class HttpClient::Impl {
public:
    QNetworkAccessManager nam;
};

namespace {

class ExchangeStream final : public HttpResponseStream {
public:
    explicit ExchangeStream(std::shared_ptr<HttpExchange> exchange) : exchange_(std::move(exchange))
    {
        status_ = exchange_->status();
        headers_ = exchange_->responseHeaders();
        url_ = exchange_->responseUrl();
    }
    ~ExchangeStream() override { exchange_->abortQuietly(); }

    Task<std::optional<QByteArray>> next() override
    {
        // The local copy keeps the exchange alive if the stream is destroyed while a chunk is
        // awaited.
        auto exchange = exchange_;
        co_return co_await exchange->nextChunk();
    }
    void cancel() override { exchange_->abortQuietly(); }

private:
    std::shared_ptr<HttpExchange> exchange_;
};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>())
{
    // Redirects, timeouts and proxies are ours to decide per request.
    impl_->nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    impl_->nam.setTransferTimeout(0);
    if (options_.proxy) impl_->nam.setProxy(*options_.proxy);
}

HttpClient::~HttpClient() = default;

void HttpClient::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor)
{
    interceptors_.push_back(std::move(interceptor));
}

QUrl HttpClient::resolve(const HttpRequestOptions& request) const
{
    return resolveRequestUrl(options_.baseUrl, request);
}

Task<HttpClientResponse> HttpClient::send(HttpRequestOptions request)
{
    // A copy: an interceptor added while this request runs does not join it half-way.
    auto interceptors = interceptors_;
    for (const auto& interceptor : interceptors) request = co_await interceptor->onRequest(std::move(request));

    // The outcome is stored and handled after the try block, because co_await is not allowed
    // inside a catch handler. It also means that an error thrown by a response step goes straight
    // to the caller, without passing the error steps.
    std::optional<HttpClientResponse> response;
    std::optional<HttpError> failure;
    try {
        auto exchange = std::make_shared<HttpExchange>(request, resolve(request), options_, false);
        exchange->start(impl_->nam);
        co_await exchange->finished();
        if (auto error = exchange->failure()) throw *error;
        HttpClientResponse r = exchange->response();
        if (!request.acceptAnyStatus && !isSuccess(r.status)) {
            QString message = QStringLiteral("status %1").arg(r.status);
            throw HttpError(HttpErrorKind::badResponse, message, request, std::move(r));
        }
        response.emplace(std::move(r));
    } catch (const HttpError& e) {
        failure.emplace(e);
    }

    if (response) {
        for (const auto& interceptor : interceptors) response = co_await interceptor->onResponse(std::move(*response));
        co_return std::move(*response);
    }
    // The first step that returns a response ends the loop, and that response skips the onResponse
    // steps. A step that throws an HttpError, the same or another, hands it to the next one; the
    // last failure goes to the caller.
    for (const auto& interceptor : interceptors) {
        std::optional<HttpClientResponse> resolved;
        std::optional<HttpError> next;
        try {
            resolved.emplace(co_await interceptor->onError(*failure));
        } catch (const HttpError& e) {
            next.emplace(e);
        }
        if (resolved) co_return std::move(*resolved);
        failure = std::move(next);
    }
    throw *failure;
}

Task<std::unique_ptr<HttpResponseStream>> HttpClient::openStream(HttpRequestOptions request)
{
    auto interceptors = interceptors_;
    for (const auto& interceptor : interceptors) request = co_await interceptor->onRequest(std::move(request));

    auto exchange = std::make_shared<HttpExchange>(request, resolve(request), options_, true);
    exchange->start(impl_->nam);
    co_await exchange->headersArrived();
    if (auto error = exchange->failure()) throw *error;
    if (!request.acceptAnyStatus && !isSuccess(exchange->status())) {
        // Built from the headers alone: the body has not been read, so none is filled in for
        // whoever catches the error.
        HttpClientResponse r;
        r.status = exchange->status();
        r.headers = exchange->responseHeaders();
        r.url = exchange->responseUrl();
        r.request = request;
        exchange->abortQuietly();
        throw HttpError(HttpErrorKind::badResponse, QStringLiteral("status %1").arg(r.status), request, std::move(r));
    }
    co_return std::make_unique<ExchangeStream>(std::move(exchange));
}
