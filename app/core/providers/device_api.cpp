/*
 * Wraps the service's /devices endpoints in typed calls that await the shared ApiClient. Listing
 * and registration look for their result under "data" in the answer, while the two deletions
 * ignore the answer's body. Listing passes each array entry through DeviceListItem::fromJson and
 * keeps those that have an id. DeviceApi holds the client and the preferences by reference, so
 * both must outlive it and its running calls.
 */
#include "app/core/providers/device_api.h"

#include "app/core/network/api_client.h"
#include "app/core/network/device_id.h"
#include "app/core/network/path_segment.h"
#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QHash>

namespace {

constexpr Logger deviceLog{"providers.device_api"};

// Absent when missing, not text, empty or unreadable: one odd time never hides the list.
std::optional<QDateTime> readTime(const Json& j, const char* key)
{
    const Json* value = json::find(j, key);
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = json::toQString(value->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    // ISODateWithMs reads times with or without a fraction; a text with no offset or "Z" is taken
    // as local time.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

} // namespace

std::optional<DeviceListItem> DeviceListItem::fromJson(const Json& j)
{
    DeviceListItem d;
    d.deviceId = json::toQString(json::read<std::string>(j, "device_id", std::string()));
    d.platform = json::toQString(json::read<std::string>(j, "platform", std::string("unknown")));
    d.registeredAt = readTime(j, "registered_at");
    d.lastSeenAt = readTime(j, "last_seen_at");
    d.isCurrent = json::read<bool>(j, "is_current", false);
    const Json* e2ee = json::find(j, "e2ee");
    // A missing "e2ee" becomes an empty object, so the two reads below fall back to false and
    // empty text without a branch of their own.
    const Json keys = e2ee ? json::asObject(*e2ee, "e2ee") : Json::object();
    d.encryptionRegistered = json::read<bool>(keys, "registered", false);
    d.identityKeyFingerprint = json::toQString(json::read<std::string>(keys, "ik_fingerprint", std::string()));
    // Tested after the other reads, so an entry with no id and also a wrongly typed field throws
    // instead of being skipped.
    if (d.deviceId.isEmpty()) return std::nullopt;
    return d;
}

DeviceApi::DeviceApi(ApiClient& api, PreferenceStore& prefs, QString appVersion)
    : api_(api), prefs_(prefs), appVersion_(std::move(appVersion))
{
}

Task<QList<DeviceListItem>> DeviceApi::listMyDevices()
{
    const Json envelope = co_await api_.get(QStringLiteral("/devices/me"));
    QList<DeviceListItem> out;
    // An answer without an array at data.devices gives an empty list, which a caller can't tell
    // from an account with no devices.
    const Json* data = envelope.contains("data") ? &envelope["data"] : nullptr;
    if (data && data->is_object() && data->contains("devices") && (*data)["devices"].is_array()) {
        for (const Json& item : (*data)["devices"]) {
            if (!item.is_object()) continue;
            if (std::optional<DeviceListItem> device = DeviceListItem::fromJson(item)) out.push_back(std::move(*device));
        }
    }
    co_return out;
}

Task<QString> DeviceApi::registerDevice(std::optional<QString> pushToken)
{
    const QString deviceId = getDeviceId(prefs_);
    Json body = {{"device_id", json::toStd(deviceId)}, {"platform", kDevicePlatform}};
    // Version and push token are left out when empty, so the service never receives an empty
    // string for either.
    if (!appVersion_.isEmpty()) body["app_version"] = json::toStd(appVersion_);
    if (pushToken && !pushToken->isEmpty()) body["push_token"] = json::toStd(*pushToken);
    const Json envelope = co_await api_.post(QStringLiteral("/devices"), std::move(body));
    const Json data = envelope.contains("data") && envelope["data"].is_object() ? envelope["data"] : Json::object();
    // The service's id wins when it sends one; an answer of {"data":{}} returns the id that was
    // sent.
    const QString answered = json::toQString(json::read<std::string>(data, "device_id", std::string()));
    co_return answered.isEmpty() ? deviceId : answered;
}

Task<void> DeviceApi::unregister(QString deviceId)
{
    // Same request as removeDevice, but a failure ends in the log and the caller's co_await
    // completes normally.
    try {
        co_await api_.del(QStringLiteral("/devices/") + encodePathSegment(deviceId));
    } catch (...) {
        deviceLog.w("unregister failed", std::current_exception());
    }
}

Task<void> DeviceApi::removeDevice(QString deviceId)
{
    co_await api_.del(QStringLiteral("/devices/") + encodePathSegment(deviceId));
}

QString devicePlatformLabel(const QString& platform)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("android"), QStringLiteral("Android")}, {QStringLiteral("ios"), QStringLiteral("iOS")},
        {QStringLiteral("macos"), QStringLiteral("macOS")},     {QStringLiteral("windows"), QStringLiteral("Windows")},
        {QStringLiteral("linux"), QStringLiteral("Linux")},
    };
    // The lookup is case-sensitive: "ios" gives "iOS", while "IOS" finds no entry and comes back
    // as it is.
    return labels.value(platform, platform);
}

QString currentAppVersion()
{
    // "1.2.3+45" already carries its build; a bare version has none to add.
    return QCoreApplication::applicationVersion();
}
