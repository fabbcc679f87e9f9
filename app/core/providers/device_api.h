#pragma once
// This installation as a device of the user's account at the service.

#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class ApiClient;
class PreferenceStore;

struct DeviceListItem {
    QString deviceId;
    QString platform = QStringLiteral("unknown");
    std::optional<QDateTime> registeredAt;
    std::optional<QDateTime> lastSeenAt;
    bool isCurrent = false;
    bool encryptionRegistered = false;
    QString identityKeyFingerprint;

    // None without a device id; a value of the wrong type throws (the whole list fails).
    static std::optional<DeviceListItem> fromJson(const Json& j);
    bool operator==(const DeviceListItem&) const = default;
};

class DeviceApi {
public:
    // appVersion: "version+build", or empty when the package information is unknown.
    DeviceApi(ApiClient& api, PreferenceStore& prefs, QString appVersion);

    Task<QList<DeviceListItem>> listMyDevices();
    // The device id the service answered with.
    Task<QString> registerDevice(std::optional<QString> pushToken);
    // Swallows every failure.
    Task<void> unregister(QString deviceId);
    // Service and transport errors reach the caller (the device list shows them).
    Task<void> removeDevice(QString deviceId);

private:
    ApiClient& api_;
    PreferenceStore& prefs_;
    QString appVersion_;
};

// The platform this build registers as.
inline constexpr const char* kDevicePlatform = "linux";
// "linux" → "Linux", "ios" → "iOS", …; an unknown code unchanged.
QString devicePlatformLabel(const QString& platform);

// QCoreApplication's version, with "+" and the build when the version carries one.
QString currentAppVersion();
