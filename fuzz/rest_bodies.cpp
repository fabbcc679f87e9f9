// Answers of the REST service: the envelope readers of the REST client and of the key requests.
#include "app/core/crypto/registry/key_requests.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/envelope_code.h"
#include "platform/http/http_types.h"

#include <cstdint>
#include <exception>

// Puts the input into a response with status 200 and reads it along two paths: one takes code,
// message and details out of the body and builds an ApiException from them, the other goes through
// the key request helpers. Each path has its own try block, so an exception in the first does not
// keep the second from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpClientResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const std::optional<Json> body = response.json();
        const int64_t code = envelopeCode(body);
        if (body && body->is_object()) {
            const Json copy = json::as<Json>(*body, "body");
            std::optional<Json> details;
            // A data value that is null or a list leaves details empty.
            if (const Json* d = json::find(copy, "data"); d && d->is_object()) details = *d;
            (void)ApiException(code, json::read<QString>(copy, "msg"), QStringLiteral("/x"), details).toString();
        }
    } catch (const std::exception&) {
    }
    try {
        const Json envelope = keyreq::envelopeOf(response);
        (void)keyreq::succeeded(envelope);
        (void)keyreq::failureText(QStringLiteral("f: "), envelope);
        (void)keyreq::requireInt(keyreq::dataOf(envelope), "count");
    } catch (const std::exception&) {
    }
    return 0;
}
