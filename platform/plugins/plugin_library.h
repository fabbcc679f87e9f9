#pragma once
// The program's own plug-ins: shared libraries beside the executable that hold the heavy
// toolkit modules (web engine, multimedia), loaded when a feature first needs one, never on the
// way to the first window. A loaded plug-in stays loaded for the life of the process.
//
//   auto create = reinterpret_cast<Factory>(PluginLibrary::resolve("halvorn_media", "halvorn_media_create"));

#include <QFunctionPointer>
#include <QString>

namespace PluginLibrary {

// Loads the plug-in `name` (beside the executable, else in the build's output folder) and
// resolves `symbol`; null when either fails (the reason is logged once per plug-in).
QFunctionPointer resolve(const QString& name, const char* symbol);

} // namespace PluginLibrary
