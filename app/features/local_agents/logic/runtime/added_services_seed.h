#pragma once
// The start-up seed of the added services when none are stored yet: the hosts of the local
// agents already on disk, as the registry resolves them.

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/core/services/local_agent/local_agent_hosts.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The distinct host ids of the bindings whose host resolves, in list order.
QList<QString> resolvableHostIds(const QList<LocalAgentBinding>& bindings, const LocalAgentHosts& hosts);

// Reads the stored bindings (without their tokens) from the agent list in `directory` (the
// application-support folder without one); hosts defaults to the application's registry.
AddedLocalAgentServicesNotifier::Detector addedServicesDetector(std::function<QString()> directory = {},
                                                                std::shared_ptr<const LocalAgentHosts> hosts = {});
