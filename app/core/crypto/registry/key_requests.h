#pragma once
// What the key routes share: the REST envelope read from a raw response (the HTTP client does
// not unwrap it for these routes), the failure text of a refused envelope, and a whole-request
// deadline on the clock in force.

#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"

#include <QString>

#include <stdexcept>

// An envelope whose "code" is not the integer 0.
class KeyServiceError : public std::runtime_error {
public:
    explicit KeyServiceError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A key request that did not answer in time.
class KeyRequestTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace keyreq {

// The envelope object: the body's JSON, or the JSON inside a body that is JSON text.
// json::JsonTypeError when it is not an object.
Json envelopeOf(const HttpClientResponse& response);
// Only the integer 0 counts; an absent code is a failure.
bool succeeded(const Json& envelope);
// prefix + "code=" + code + " msg=" + msg ("null" for an absent member).
QString failureText(const QString& prefix, const Json& envelope);
// "data" as an object; json::JsonTypeError otherwise.
const Json& dataOf(const Json& envelope);
// An integer member; json::JsonTypeError when absent or of another type.
int64_t requireInt(const Json& object, std::string_view key);

// Sends, failing with KeyRequestTimeout once timeoutMs have passed; a request left behind
// completes or fails unseen.
Task<HttpClientResponse> sendWithin(HttpClient& http, HttpRequestOptions request, int64_t timeoutMs);

} // namespace keyreq
