#pragma once
// One scripted answer of the fake chat service: the service's envelope {code, msg, data}, any
// other body, a bare HTTP status, or a dropped connection; optionally after a delay on the
// clock in force (a virtual clock in tests).
//
//   FakeResponse::ok({{"id", "u1"}})                         // {"code":0,"msg":"ok","data":{...}}
//   FakeResponse::error(10011, "slow down", {{"retry_after_seconds", 3}})
//   FakeResponse::status(503)                                // HTTP 503, empty body
//   FakeResponse::ok().after(2'000)

#include "platform/http_server/http_response.h"
#include "platform/json/json.h"

#include <cstdint>
#include <string>

namespace testsupport {

struct FakeResponse {
    HttpResponse http;
    int64_t delayMs = 0;

    static FakeResponse ok(Json data = Json::object());
    // HTTP 200 with a non-zero envelope code; "data" is written only when not null.
    static FakeResponse error(int64_t code, const std::string& msg, Json data = nullptr);
    // Any JSON body as it stands ({"code":"0"}, an array, ...).
    static FakeResponse body(const Json& whole, int status = 200);
    static FakeResponse status(int status, const QByteArray& body = {},
                               const QByteArray& contentType = "application/json; charset=utf-8");
    static FakeResponse dropConnection();

    FakeResponse after(int64_t ms) &&;
    FakeResponse withHeader(const QByteArray& name, const QByteArray& value) &&;
};

// {"code":code,"msg":msg,"data":data}
Json envelope(int64_t code, const std::string& msg, const Json& data);

} // namespace testsupport
