#pragma once
// Whether a version record offers this build an update, and whether taking it is compulsory.

#include "app/features/app_update/data/remote_app_version.h"

#include <QString>

#include <cstdint>
#include <variant>

struct UpdateNone {};
struct UpdateAvailable {
    RemoteAppVersion version;
    bool forced = false;
};
using UpdateDecision = std::variant<UpdateNone, UpdateAvailable>;

UpdateDecision decideUpdate(int64_t localBuild, const RemoteAppVersion& remote);

// The build number of an application version ("0.1.0+7" gives 7); 0 when it does not parse.
int64_t localBuildNumberOf(const QString& applicationVersion);

// The platform label of this build: "linux".
QString updatePlatformLabel();
