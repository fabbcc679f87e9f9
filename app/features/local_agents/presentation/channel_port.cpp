/*
 * Defines the provider through which the tab reaches the device channel, and declares its members
 * as a port.
 */
#include "app/features/local_agents/presentation/channel_port.h"

#include "platform/state/ports.h"

// The default port has every function empty. The list and flag helpers in the struct answer that
// with an empty list or false; the other functions have to be tested before a call.
const Provider<LocalAgentsChannelPort> localAgentsChannelPortProvider{"localAgentsChannelPort",
                                                                      [](Ref&) { return LocalAgentsChannelPort{}; }};
// Runs during static initialization, after the provider defined above it in the same file. The
// list names each function member of the struct.
const PortDeclaration localAgentsChannelPortDeclared = declarePort(localAgentsChannelPortProvider, PORT_MEMBER(LocalAgentsChannelPort, agents), PORT_MEMBER(LocalAgentsChannelPort, pipes), PORT_MEMBER(LocalAgentsChannelPort, declaredServiceIds), PORT_MEMBER(LocalAgentsChannelPort, waitsForDeclaredService), PORT_MEMBER(LocalAgentsChannelPort, deleteAgent), PORT_MEMBER(LocalAgentsChannelPort, deletePipe), PORT_MEMBER(LocalAgentsChannelPort, withdrawDeclaration), PORT_MEMBER(LocalAgentsChannelPort, renderSettings), PORT_MEMBER(LocalAgentsChannelPort, settingsIssues), PORT_MEMBER(LocalAgentsChannelPort, saveSettings), PORT_MEMBER(LocalAgentsChannelPort, skillInstallText), PORT_MEMBER(LocalAgentsChannelPort, serviceInstallText), PORT_MEMBER(LocalAgentsChannelPort, activated), PORT_MEMBER(LocalAgentsChannelPort, liveSessionCount), PORT_MEMBER(LocalAgentsChannelPort, away), PORT_MEMBER(LocalAgentsChannelPort, setAway));
