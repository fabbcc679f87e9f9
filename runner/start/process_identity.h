#pragma once
// The program's name and version, set once on the application object where the process
// starts; the app library reads them from there (the handshake's client version, the device
// registration's app version).

#include <QString>

// The build's project version, e.g. "0.1.0".
QString buildVersion();
// Sets the application name and version; needs the application object.
void applyProcessIdentity();
