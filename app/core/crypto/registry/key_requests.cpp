/*
 * Sends key requests under a deadline and reads the envelopes that come back. sendWithin() lets
 * the request and a timer compete to finish one completer, and its caller awaits that completer's
 * future. On the reply, envelopeOf() comes first; succeeded(), failureText() and dataOf() then
 * work on the object it returns.
 */
#include "app/core/crypto/registry/key_requests.h"

#include "platform/async/completer.h"
#include "platform/time/clock.h"

namespace keyreq {

namespace {

// Strings are taken without their quotes and other values as JSON, so a code of 5 with the message
// "gone" reads "code=5 msg=gone" in failureText().
QString memberText(const Json& envelope, const char* key)
{
    const Json* v = json::find(envelope, key);
    if (!v) return QStringLiteral("null");
    if (v->is_string()) return json::toQString(v->get<std::string>());
    return json::toQString(v->dump());
}

// Passes the outcome of the request to the completer, errors included, so that a failure reaches
// whoever awaits the future.
Task<void> forward(Task<HttpClientResponse> request, Completer<HttpClientResponse> done)
{
    try {
        done.complete(co_await std::move(request));
    } catch (...) {
        done.completeError(std::current_exception());
    }
}

} // namespace

Json envelopeOf(const HttpClientResponse& response)
{
    std::optional<Json> body = json::tryParse(response.body.toStdString());
    // A body that is itself a JSON string is parsed once more. Only one such layer is removed, so
    // a string inside that string fails the object check below.
    if (body && body->is_string()) body = json::tryParse(body->get<std::string>());
    if (!body) throw json::JsonTypeError("body", "object", "text");
    return json::asObject(*body, "body");
}

bool succeeded(const Json& envelope)
{
    const Json* code = json::find(envelope, "code");
    return code && code->is_number_integer() && code->get<int64_t>() == 0;
}

QString failureText(const QString& prefix, const Json& envelope)
{
    return prefix + QStringLiteral("code=") + memberText(envelope, "code") + QStringLiteral(" msg=") +
           memberText(envelope, "msg");
}

const Json& dataOf(const Json& envelope)
{
    // Static because the function returns a reference. With "data" present, the result refers into
    // the caller's envelope, which must outlive it.
    static const Json kNull;
    const Json* data = json::find(envelope, "data");
    return json::asObject(data ? *data : kNull, "data");
}

int64_t requireInt(const Json& object, std::string_view key)
{
    static const Json kNull;
    const Json* v = json::find(object, key);
    return json::as<int64_t>(v ? *v : kNull, key);
}

Task<HttpClientResponse> sendWithin(HttpClient& http, HttpRequestOptions request, int64_t timeoutMs)
{
    Completer<HttpClientResponse> done;
    // Put together now because the request is moved into send() below, while the timer may need
    // the text much later.
    const QString what = QString::fromLatin1(request.method) + ' ' + request.path;
    // Set before the request is sent, so the limit covers the whole exchange. The callback holds
    // its own copy of the completer.
    TimerHandle deadline = Clock::current().schedule(timeoutMs, [done, what, timeoutMs]() mutable {
        done.completeError(std::make_exception_ptr(
            KeyRequestTimeout(QStringLiteral("%1 timed out after %2 ms").arg(what).arg(timeoutMs).toStdString())));
    });
    Task<void> running = forward(http.send(std::move(request)), done);
    co_return co_await done.future();
}

} // namespace keyreq
