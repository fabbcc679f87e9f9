/*
 * Posts the one-time-code requests for phone and e-mail sign-in and unwraps the replies. Both
 * classes work alike, but SmsApi holds a reference to a client that must outlive it, while
 * EmailApi owns the post function it is given.
 */
#include "app/core/providers/sign_in_apis.h"

#include "app/core/network/api_client.h"

namespace {

// Anything but an object under "data" becomes an empty object, so a caller of verify meets absent
// fields instead of an exception from here.
Json dataOf(const Json& envelope)
{
    if (envelope.is_object() && envelope.contains("data") && envelope["data"].is_object()) return envelope["data"];
    return Json::object();
}

} // namespace

Task<void> SmsApi::send(QString phone)
{
    Json body = {{"phone", json::toStd(phone)}};
    co_await api_.post(QStringLiteral("/auth/sms/send"), std::move(body));
}

Task<Json> SmsApi::verify(QString phone, QString code)
{
    Json body = {{"phone", json::toStd(phone)}, {"code", json::toStd(code)}};
    const Json envelope = co_await api_.post(QStringLiteral("/auth/sms/verify"), std::move(body));
    co_return dataOf(envelope);
}

Task<void> EmailApi::send(QString email)
{
    Json body = {{"email", json::toStd(email)}};
    co_await post_(QStringLiteral("/auth/email/send"), std::move(body));
}

Task<Json> EmailApi::verify(QString email, QString code)
{
    Json body = {{"email", json::toStd(email)}, {"code", json::toStd(code)}};
    const Json envelope = co_await post_(QStringLiteral("/auth/email/verify"), std::move(body));
    co_return dataOf(envelope);
}
