/*
 * Sorts a host into one of the two groups by its service kind and gives the localized heading for
 * a group.
 */
#include "app/features/local_agents/logic/service_class.h"

#include "app/l10n/app_localizations.h"

namespace localagentserviceclass {

LocalAgentServiceClass of(const LocalAgentHost& host)
{
    // Without a default label a compiler can warn when a new kind is not handled here. A value
    // outside the listed kinds falls through to the program group.
    switch (host.serviceKind()) {
    case LocalAgentServiceKind::openSourceCli:
    case LocalAgentServiceKind::proprietaryCli:
    case LocalAgentServiceKind::channelAgent: return LocalAgentServiceClass::program;
    case LocalAgentServiceKind::modelApi:
    case LocalAgentServiceKind::localModel: return LocalAgentServiceClass::modelApi;
    }
    return LocalAgentServiceClass::program;
}

QString label(LocalAgentServiceClass serviceClass)
{
    return serviceClass == LocalAgentServiceClass::program ? appL10n().localAgentsServiceGroupProgram()
                                                           : appL10n().localAgentsServiceGroupModelApi();
}

} // namespace localagentserviceclass
