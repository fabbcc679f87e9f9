/*
 * Provides a port whose open function is empty by default and declares that member as bindable.
 */
#include "app/core/files/file_viewer_port.h"

#include "platform/state/ports.h"

const Provider<FileViewerPort> fileViewerPortProvider{"fileViewerPort", [](Ref&) { return FileViewerPort{}; }};
const PortDeclaration fileViewerPortPort = declarePort(fileViewerPortProvider, PORT_MEMBER(FileViewerPort, open));
