#pragma once
// The link ports of the application's window: the system's URL launcher, mini apps in the
// browser until the native mini-app window exists, and the remembered mini-app entries.
//
//   installLinkLauncherPorts(root, appLinkLauncherPorts(scope, std::make_shared<SystemUrlLauncher>()));

#include "app/core/widgets/shared/link_launcher.h"
#include "platform/state/state.h"

#include <memory>

LinkLauncherPorts appLinkLauncherPorts(ProviderContainer& scope, std::shared_ptr<UrlLauncherPort> urls);
