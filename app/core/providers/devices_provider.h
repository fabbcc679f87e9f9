#pragma once
// This installation as a device of the account: registered after every sign-in (with a push
// token when the platform gives one) and the account's device list for the settings pages.

#include "app/core/providers/device_api.h"
#include "app/core/providers/device_registration_coordinator.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

extern const Provider<std::shared_ptr<DeviceApi>> deviceApiProvider;
extern const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider;
// The id the service gave this device, or none (signed out, or registration failed).
extern const FutureProvider<std::optional<QString>> deviceRegistrationProvider;
// The current device first, then by last-seen time, most recent first (never seen: last).
extern const FutureProvider<QList<DeviceListItem>> myDevicesProvider;

void sortDevices(QList<DeviceListItem>& devices);

inline constexpr int64_t kPushTokenWaitMs = 8'000;
