#pragma once
// The version check once after each start (silent on any failure) and the one the About
// section's link runs (which says when this build is current or the check failed).

#include "app/features/app_update/data/remote_app_version.h"
#include "app/features/app_update/logic/update_prompt.h"
#include "platform/async/task.h"

#include <QString>

#include <functional>

struct UpdateCheckPorts {
    std::function<Task<RemoteAppVersion>(QString platformLabel)> fetch;
    QString applicationVersion; // "0.1.0+7": the name, then the build number
    QString platformLabel;      // empty: no check
    UpdatePromptPorts prompt;
};

Task<void> runColdStartUpdateCheck(UpdateCheckPorts ports);
Task<void> runManualUpdateCheck(UpdateCheckPorts ports);
