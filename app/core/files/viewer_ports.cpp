/*
 * Defines the viewer's two ports with inert defaults.
 */
#include "app/core/files/viewer_ports.h"

#include "platform/state/ports.h"

// The default is an empty std::function, which tests false.
const Provider<ViewerFileForward> viewerFileForwardProvider{"viewerFileForward", [](Ref&) { return ViewerFileForward(); }};
const PortDeclaration viewerFileForwardDeclared = declarePort(viewerFileForwardProvider);

const Provider<QrImageScanner> qrImageScannerProvider{"qrImageScanner", [](Ref&) {
    // This default can be awaited and completes at once.
    return QrImageScanner([](QPointer<QWidget>, std::optional<QString>, QString) -> Task<void> { co_return; });
}};
