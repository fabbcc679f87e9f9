/*
 * Builds the scripted answers. The envelope-based builders go through body, which serialises the
 * JSON into an HTTP response with no delay, while status and dropConnection need no JSON. The
 * modifiers then adjust the finished answer and pass it on by move, so they chain after a builder.
 */
#include "tests/support/fake_service/fake_response.h"

namespace testsupport {

Json envelope(int64_t code, const std::string& msg, const Json& data)
{
    Json e = Json::object();
    e["code"] = code;
    e["msg"] = msg;
    e["data"] = data;
    return e;
}

FakeResponse FakeResponse::ok(Json data)
{
    return body(envelope(0, "ok", data));
}

FakeResponse FakeResponse::error(int64_t code, const std::string& msg, Json data)
{
    Json e = Json::object();
    e["code"] = code;
    e["msg"] = msg;
    if (!data.is_null()) e["data"] = std::move(data);
    return body(e);
}

FakeResponse FakeResponse::body(const Json& whole, int status)
{
    return {HttpResponse::json(status, QByteArray::fromStdString(whole.dump())), 0};
}

FakeResponse FakeResponse::status(int status, const QByteArray& body, const QByteArray& contentType)
{
    return {HttpResponse::text(status, body, contentType), 0};
}

FakeResponse FakeResponse::dropConnection()
{
    return {HttpResponse::dropped(), 0};
}

FakeResponse FakeResponse::after(int64_t ms) &&
{
    delayMs = ms;
    // The && qualifier permits this move; a named response has to go through std::move before it
    // can be modified.
    return std::move(*this);
}

FakeResponse FakeResponse::withHeader(const QByteArray& name, const QByteArray& value) &&
{
    http.headers.add(name, value);
    return std::move(*this);
}

} // namespace testsupport
