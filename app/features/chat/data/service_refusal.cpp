/*
 * Reads the service's own code and text out of a failed call's body. The text is required, but the
 * code is not: a body with only "msg" still gives a refusal, with code 0.
 */
#include "app/features/chat/data/service_refusal.h"

#include "app/core/models/wire_json.h"

namespace {

int64_t refusalCode(const Json& body)
{
    auto it = body.find("code");
    if (it == body.end()) return 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    bool ok = false;
    // Text "4003" becomes 4003; "x1" fails to parse and gives 0.
    const qlonglong parsed = wire::anyText(*it).toLongLong(&ok);
    return ok ? parsed : 0;
}

} // namespace

std::optional<ServiceRefusal> serviceRefusalIn(const HttpError& error)
{
    if (!error.response()) return std::nullopt;
    const std::optional<Json> body = error.response()->json();
    if (!body || !body->is_object()) return std::nullopt;
    auto msg = body->find("msg");
    if (msg == body->end() || !msg->is_string()) return std::nullopt;
    return ServiceRefusal{refusalCode(*body), json::toQString(msg->get<std::string>())};
}
