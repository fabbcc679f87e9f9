/*
 * Posts a scanned text to the service and turns the reply into one variant of QrResolveResult.
 * resolve() does the network part and readAnswer() the reading, which needs no client and can be
 * called alone. The reading narrows step by step, from type to action to the field that action
 * can't do without, and a reply that fails a step falls back to QrUnknownPayload.
 */
#include "app/features/contacts/data/qr_resolve_repository.h"

#include "app/core/links/deep_link_checks.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "platform/json/json.h"

namespace {

QString textOf(const Json& object, std::string_view key)
{
    return json::readOpt<QString>(object, key).value_or(QString());
}

// The data object of the envelope; absent or null reads as empty.
const Json& dataOf(const Json& envelope)
{
    // Static because the function returns a reference. Otherwise the result points into the
    // envelope, which has to outlive it.
    static const Json empty = Json::object();
    const Json* data = json::find(envelope, "data");
    return data ? json::asObject(*data, "data") : empty;
}

} // namespace

QrResolveResult QrResolveRepository::readAnswer(const QString& content, const Json& envelope)
{
    const Json& data = dataOf(envelope);
    // Prefers the service's "raw" text and falls back to the content that was sent. A "raw" of
    // another type is passed over without an error.
    const auto unknown = [&] {
        const Json* raw = json::find(data, "raw");
        return QrUnknownPayload{raw && raw->is_string() ? json::toQString(raw->get<std::string>()) : content};
    };
    // An absent type also differs from "action", so it ends here before the payload is looked at.
    if (json::readOpt<QString>(data, "type") != QStringLiteral("action")) return unknown();
    const QString action = textOf(data, "action");
    static const Json emptyPayload = Json::object();
    const Json* payloadValue = json::find(data, "payload");
    const Json& payload = payloadValue ? json::asObject(*payloadValue, "payload") : emptyPayload;
    // Read before the action is looked at: a user id of another type fails whatever the action.
    const QString userId = textOf(payload, "user_id");
    // The id reaches lookups and REST paths: only the service's form is taken.
    const bool userOk = !userId.isEmpty() && hasUserIdForm(userId);
    if (action == u"open_user_profile") return userOk ? QrResolveResult(QrOpenUserProfile{userId}) : unknown();
    if (action == u"open_add_contact") return userOk ? QrResolveResult(QrOpenAddContact{userId}) : unknown();
    // Only the code is required: the other fields may be empty, but without a code the answer is
    // unknown.
    if (action == u"open_agent_image_create") {
        QrOpenAgentImageCreate share{.code = textOf(payload, "code"),
                                     .avatar = textOf(payload, "avatar"),
                                     .imageName = textOf(payload, "image_name"),
                                     .description = textOf(payload, "description"),
                                     .summary = textOf(payload, "summary"),
                                     .imageId = textOf(payload, "image_id"),
                                     .imageType = textOf(payload, "image_type")};
        return share.code.isEmpty() ? QrResolveResult(unknown()) : QrResolveResult(std::move(share));
    }
    // Likewise needs a qr_id; an empty platform or version is let through.
    if (action == u"confirm_desktop_login") {
        QrConfirmDesktopLogin login{.qrId = textOf(payload, "qr_id"),
                                    .platform = textOf(payload, "platform"),
                                    .appVersion = textOf(payload, "app_version")};
        return login.qrId.isEmpty() ? QrResolveResult(unknown()) : QrResolveResult(std::move(login));
    }
    // An action name not handled above is treated as unknown content, not as a failure.
    return unknown();
}

Task<QrResolveResult> QrResolveRepository::resolve(QString content)
{
    // The local copy keeps the client alive across the await. The content is a by-value parameter
    // for the same reason, as readAnswer still needs it afterwards.
    std::shared_ptr<ApiClient> api = api_;
    Json body = Json::object();
    body["content"] = content.toStdString();
    auto posting = api->post(QStringLiteral("/qr/resolve"), std::move(body));
    const Json envelope = co_await std::move(posting);
    co_return readAnswer(content, envelope);
}

const Provider<std::shared_ptr<QrResolveRepository>> qrResolveRepositoryProvider{
    "qrResolveRepository", [](Ref& ref) { return std::make_shared<QrResolveRepository>(ref.watch(apiClientProvider)); }};
