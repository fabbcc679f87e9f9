/*
 * Declares the provider with an empty default and registers its open member as a port to bind.
 */
#include "app/features/moments/logic/moment_media_ports.h"

#include "platform/state/ports.h"

const Provider<MomentMediaPorts> momentMediaPortsProvider{"momentMediaPorts", [](Ref&) { return MomentMediaPorts{}; }};
const PortDeclaration momentMediaPortsPort = declarePort(momentMediaPortsProvider, PORT_MEMBER(MomentMediaPorts, open));
