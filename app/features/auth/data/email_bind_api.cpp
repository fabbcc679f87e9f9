/*
 * Sends the two account requests for binding an e-mail address and reads back the address that was
 * bound. Nothing is caught here, so a failed request reaches whoever awaits the task.
 */
#include "app/features/auth/data/email_bind_api.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/json/json.h"

Task<void> EmailBindApi::send(QString email)
{
    Json body = {{"email", json::toStd(email)}};
    co_await api_.post(QStringLiteral("/users/me/email/send"), std::move(body));
}

Task<QString> EmailBindApi::bind(QString email, QString code)
{
    Json body = {{"email", json::toStd(email)}, {"code", json::toStd(code)}};
    const Json envelope = co_await api_.post(QStringLiteral("/users/me/email/bind"), std::move(body));
    // Each level is checked before it is read, so an answer without a usable address, even an
    // empty string, falls back to the one sent instead of failing.
    if (const Json* data = json::find(envelope, "data"); data && data->is_object()) {
        if (const Json* bound = json::find(*data, "email"); bound && bound->is_string() && !bound->get<std::string>().empty())
            co_return json::toQString(bound->get<std::string>());
    }
    co_return email;
}

const Provider<std::shared_ptr<EmailBindApi>> emailBindApiProvider{"emailBindApi", [](Ref& ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    // The captured client pointer keeps the referenced ApiClient alive as long as this object.
    return std::shared_ptr<EmailBindApi>(new EmailBindApi(*api), [api](EmailBindApi* e) { delete e; });
}};
