/*
 * Wraps the QR session requests and turns their answers into checked values. Each call unwraps the
 * envelope's "data" object; create and status then parse it into a struct, while redeem passes the
 * JSON on unparsed. The id and poll token from create must be handed to the two later calls, which
 * put the id in the path and the token in a header. Missing fields mostly fall back to defaults,
 * but a value of the wrong kind throws.
 */
#include "app/features/auth/data/qr_login_api.h"

#include "app/core/network/api_client.h"
#include "app/core/network/path_segment.h"
#include "app/core/providers/api_client_provider.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

QString qrText(const Json& j, const char* key, const QString& absent = {})
{
    const Json* v = json::find(j, key);
    if (!v || v->is_null()) return absent;
    if (!v->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
    return json::toQString(v->get<std::string>());
}

// Unlike qrText(), this keeps an absent or null value apart from an empty string, so the caller
// can tell "not given" from "given as empty".
std::optional<QString> qrOptText(const Json& j, const char* key)
{
    const Json* v = json::find(j, key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw std::invalid_argument(std::string(key) + " is not text");
    return json::toQString(v->get<std::string>());
}

// The result points into the envelope, so the envelope must outlive it; the callers here hold it
// in a local variable.
const Json& qrData(const Json& envelope)
{
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object()) throw std::invalid_argument("the answer carries no object");
    return *data;
}

// Any number, truncated toward zero; beyond the 64-bit range it stops at the range's end, so a
// hostile lifetime reads as a long one instead of wrapping.
int64_t qrLifetimeSeconds(const Json& e)
{
    constexpr double limit = 9223372036854775808.0; // 2^63, exact as a double
    // Unsigned values come first because is_number_integer() is true for them too, and reading one
    // above INT64_MAX as signed would wrap to a negative lifetime.
    if (e.is_number_unsigned()) return e.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(e.get<uint64_t>());
    if (e.is_number_integer()) return e.get<int64_t>();
    const double d = std::trunc(e.get<double>());
    if (std::isnan(d)) return 0;
    // The upper test includes the limit because 2^63 itself does not fit, while -2^63 does, so the
    // lower test is strict. Casting a double outside the range would be undefined behaviour. For
    // example, 90.7 gives 90 and 1e300 gives INT64_MAX.
    if (d >= limit) return INT64_MAX;
    if (d < -limit) return INT64_MIN;
    return static_cast<int64_t>(d);
}

QString sessionPath(const QString& qrId)
{
    return QStringLiteral("/auth/qr/sessions/") + encodePathSegment(qrId);
}

} // namespace

QrSession QrSession::fromJson(const Json& j)
{
    QrSession s;
    s.qrId = qrText(j, "qr_id");
    s.pollToken = qrText(j, "poll_token");
    s.qrContent = qrText(j, "qr_content");
    // The value is dropped; the call is there for its check, so a "code" that is present but not
    // text still fails the parse.
    qrText(j, "code");
    if (const Json* e = json::find(j, "expires_in_seconds"); e && !e->is_null()) {
        if (!e->is_number()) throw std::invalid_argument("expires_in_seconds is not a number");
        s.expiresInSeconds = qrLifetimeSeconds(*e);
    }
    return s;
}

QrStatus QrStatus::fromJson(const Json& j)
{
    QrStatus s;
    s.status = qrText(j, "status", QStringLiteral("pending"));
    // The lifetime is checked for its kind but not kept, as QrStatus has no field for it.
    if (const Json* e = json::find(j, "expires_in_seconds"); e && !e->is_null() && !e->is_number())
        throw std::invalid_argument("expires_in_seconds is not a number");
    if (const Json* user = json::find(j, "user"); user && !user->is_null()) {
        if (!user->is_object()) throw std::invalid_argument("user is not an object");
        s.nickname = qrOptText(*user, "nickname");
        s.avatarUrl = qrOptText(*user, "avatar_url");
    }
    return s;
}

Task<QrSession> QrLoginApi::create(QString appVersion)
{
    Json body = {{"platform", kPlatform}, {"app_version", json::toStd(appVersion)}};
    const Json envelope = co_await api_.post(QStringLiteral("/auth/qr/sessions"), std::move(body));
    co_return QrSession::fromJson(qrData(envelope));
}

Task<QrStatus> QrLoginApi::status(QString qrId, QString pollToken)
{
    HttpHeaders headers;
    headers.set("X-QR-Poll-Token", pollToken.toUtf8());
    HttpQuery query{{QStringLiteral("wait"), QStringLiteral("1")}};
    const Json envelope = co_await api_.getWithHeaders(sessionPath(qrId), headers, std::move(query), kStatusReceiveTimeoutMs);
    co_return QrStatus::fromJson(qrData(envelope));
}

Task<Json> QrLoginApi::redeem(QString qrId, QString pollToken)
{
    HttpHeaders headers;
    headers.set("X-QR-Poll-Token", pollToken.toUtf8());
    const Json envelope = co_await api_.postWithHeaders(sessionPath(qrId) + QStringLiteral("/redeem"), headers);
    // This copies the object out of the envelope, which is destroyed when the coroutine ends.
    co_return qrData(envelope);
}

const Provider<std::shared_ptr<QrLoginApi>> qrLoginApiProvider{"qrLoginApi", [](Ref& ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    return std::shared_ptr<QrLoginApi>(new QrLoginApi(*api), [api](QrLoginApi* q) { delete q; });
}};
