#pragma once
// The link ports of the application's window: the system's URL launcher, mini apps in the
// runner's mini-app window (the browser while the runner does not serve it), and the remembered mini-app entries.
//
//   installLinkLauncherPorts(root, appLinkLauncherPorts(scope, std::make_shared<SystemUrlLauncher>()));

#include "app/core/widgets/shared/link_launcher.h"
#include "platform/state/state.h"

#include <memory>

LinkLauncherPorts appLinkLauncherPorts(ProviderContainer& scope, std::shared_ptr<UrlLauncherPort> urls);
