/*
 * Sends requests to a chat-completions endpoint and turns the answers into values a turn can use.
 * post() and listModels() build a request, pass it through ApiRequestGuard::send(), which bounds
 * the wait and lets the owner cut it short, and then decode the bytes strictly before parsing. A
 * failure travels as an exception until describe() words it, except in listModels(), which answers
 * with an empty list.
 */
#include "app/core/services/local_agent/api_chat_http.h"

#include "app/core/services/local_agent/api_agent_tools.h"
#include "platform/time/clock.h"

#include <QStringDecoder>

#include <algorithm>

void ApiRequestGuard::stop()
{
    // A second stop changes nothing; the flag stays set, so a later send() starts with a token
    // that is already cancelled.
    if (stopped_) return;
    stopped_ = true;
    if (current_) current_->cancel();
}

Task<HttpClientResponse> ApiRequestGuard::send(HttpClient& client, HttpRequestOptions request, int64_t waitMs)
{
    if (waitMs <= 0) throw ApiAnswerTimeout();
    HttpCancelToken token;
    if (stopped_) token.cancel();
    // The guard, the timer and the request hold copies of one token, so stop() and the time limit
    // abort the same request.
    current_ = token;
    // Shared with the timer callback, so the flag outlives whichever of the two finishes first.
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle limit = Clock::current().schedule(waitMs, [timedOut, token]() mutable {
        *timedOut = true;
        token.cancel();
    });
    request.cancelToken = token;
    request.acceptAnyStatus = true;
    std::optional<HttpClientResponse> response;
    std::exception_ptr failure;
    try {
        response.emplace(co_await client.send(std::move(request)));
    } catch (...) {
        // Kept instead of rethrown at once, so that the timer is cancelled and current_ cleared on
        // failure as well as on success.
        failure = std::current_exception();
    }
    limit.cancel();
    current_.reset();
    if (failure) {
        // An abort by the timer and one by stop() both come back as a failed request; the flag
        // tells them apart. After a stop the client's own error is passed on, even if the time ran
        // out too.
        if (*timedOut && !stopped_) throw ApiAnswerTimeout();
        std::rethrow_exception(failure);
    }
    co_return std::move(*response);
}

std::optional<Json> ApiChatResponse::firstChoice() const
{
    if (!body) return std::nullopt;
    const Json* choices = json::find(*body, "choices");
    if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return std::nullopt;
    return (*choices)[0];
}

namespace apichat {

namespace {

// A string comes out without quotes, anything else as its JSON text: "m1" gives m1, 42 gives 42.
QString textForm(const Json& v)
{
    if (v.is_string()) return json::toQString(v.get<std::string>());
    return json::toQString(v.dump());
}

} // namespace

std::unique_ptr<HttpClient> makeClient()
{
    // The wait for an answer to begin is the turn's to bound; once it flows, a 90 s pause ends it.
    return std::make_unique<HttpClient>(
        HttpClientOptions{.connectTimeoutMs = kConnectTimeoutMs, .stallTimeoutMs = kIdleTimeoutMs, .idleConnectionMs = kIdleTimeoutMs});
}

QString trimSlash(const QString& url)
{
    QString s = url.trimmed();
    while (s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

// Tries error.message, then a non-empty error string, then a top-level message, then the raw body.
// {"error":{"message":"bad key"}} gives "bad key"; a plain-text body is returned trimmed.
QString unwrapApiError(const QByteArray& body)
{
    const std::optional<Json> decoded = json::tryParse(body.toStdString());
    if (decoded && decoded->is_object()) {
        const Json* error = json::find(*decoded, "error");
        if (error && error->is_object()) {
            if (const Json* message = json::find(*error, "message"); message && !message->is_null()) return textForm(*message);
        }
        if (error && error->is_string() && !error->get<std::string>().empty()) return textForm(*error);
        if (const Json* message = json::find(*decoded, "message"); message && !message->is_null()) return textForm(*message);
    }
    const QString trimmed = QString::fromUtf8(body).trimmed();
    return trimmed.isEmpty() ? QStringLiteral("empty response") : trimmed;
}

QString decodeAnswer(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw std::runtime_error("FormatException: the answer is not valid UTF-8");
    return text;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        const bool socket = e.isSocketError() || e.kind() == HttpErrorKind::connectionError ||
                            e.kind() == HttpErrorKind::connectTimeout;
        if (socket) return QStringLiteral("could not reach the endpoint: ") + e.message();
        // ApiToolRefusal derives from std::runtime_error, so its handler must stand before the one
        // for std::exception or its prefix would be lost.
        return e.toString();
    } catch (const ApiToolRefusal& e) {
        return QStringLiteral("Bad state: ") + e.message();
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

HttpHeaders authHeaders(const QString& apiKey)
{
    HttpHeaders headers;
    const QString key = apiKey.trimmed();
    // A blank key adds no header at all, which lets an endpoint without keys be used.
    if (!key.isEmpty()) headers.add("authorization", "Bearer " + key.toUtf8());
    return headers;
}

// Exactly one of body and error is set in the result. The client and the guard are held by
// reference, so they must outlive the awaited task.
Task<ApiChatResponse> post(HttpClient& client, ApiRequestGuard& guard, int64_t waitMs, const QString& apiKey,
                           const QString& baseUrl, const Json& body)
{
    HttpRequestOptions request;
    request.method = "POST";
    request.path = trimSlash(baseUrl) + QStringLiteral("/chat/completions");
    request.headers = authHeaders(apiKey);
    request.headers.add("content-type", "application/json; charset=utf-8");
    request.body = QByteArray::fromStdString(body.dump());
    HttpClientResponse answer = co_await guard.send(client, std::move(request), waitMs);
    const QString text = decodeAnswer(answer.body);
    ApiChatResponse out;
    out.status = answer.status;
    if (answer.status < 400) {
        std::optional<Json> decoded = json::tryParse(text.toStdString());
        // A status below 400 is not enough: an answer such as [] or an HTML page is handed back as
        // error text.
        if (decoded && decoded->is_object()) out.body = std::move(decoded);
        else out.error = text;
    } else {
        out.error = unwrapApiError(answer.body);
    }
    co_return out;
}

Task<QStringList> listModels(HttpClient& client, ApiRequestGuard& guard, int64_t waitMs, const QString& baseUrl,
                             const QString& apiKey)
{
    QStringList ids;
    try {
        HttpRequestOptions request = HttpRequestOptions::get(trimSlash(baseUrl) + QStringLiteral("/models"));
        request.headers = authHeaders(apiKey);
        HttpClientResponse answer = co_await guard.send(client, std::move(request), waitMs);
        const QString text = decodeAnswer(answer.body);
        if (answer.status > 399) co_return ids;
        const std::optional<Json> decoded = json::tryParse(text.toStdString());
        if (!decoded || !decoded->is_object()) co_return ids;
        const Json* data = json::find(*decoded, "data");
        if (!data || !data->is_array()) co_return ids;
        for (const Json& item : *data) {
            if (!item.is_object()) continue;
            if (const Json* id = json::find(item, "id")) ids.append(textForm(*id));
        }
        // Plain QString order, which is case-sensitive: "Z" sorts before "a".
        std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return a < b; });
    } catch (const std::exception&) {
        // Drops ids gathered before the failure, so a caller gets the full list or none.
        ids.clear();
    }
    co_return ids;
}

} // namespace apichat
