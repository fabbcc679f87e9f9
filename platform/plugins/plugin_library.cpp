/*
 * Resolves functions in plug-ins that are loaded on first request. A name leads to a file beside
 * the program or in the build folder, the file to a library handle, and the handle to the symbol.
 * The outcome of the first load, good or bad, is kept per name, so later calls skip the search.
 */
#include "platform/plugins/plugin_library.h"

#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <map>
#include <memory>

#ifndef HALVORN_PLUGIN_BUILD_DIR
#define HALVORN_PLUGIN_BUILD_DIR ""
#endif

namespace {

constexpr Logger kPluginLog{"plugins"};

QString pluginFile(const QString& dir, const QString& name)
{
    return QDir(dir).filePath(QStringLiteral("lib") + name + QStringLiteral(".so"));
}

// Installed, a plug-in sits beside the program; a test or benchmark program of the build finds
// it where the build put it.
QString locate(const QString& name)
{
    const QString beside = pluginFile(QCoreApplication::applicationDirPath(), name);
    if (QFileInfo::exists(beside)) return beside;
    const QString built = pluginFile(QString::fromUtf8(HALVORN_PLUGIN_BUILD_DIR), name);
    if (QFileInfo::exists(built)) return built;
    return QString();
}

// An entry is untried (no library, not failed), loaded, or failed. Failure is final: a file put in
// place afterwards is not noticed until the program restarts.
struct Loaded {
    std::unique_ptr<QLibrary> library;
    bool failed = false;
};

std::map<QString, Loaded>& plugins()
{
    static std::map<QString, Loaded> all;
    return all;
}

QLibrary* load(const QString& name)
{
    // Creates an untried entry for a new name. The reference stays valid while other names are
    // added, because map nodes do not move.
    Loaded& entry = plugins()[name];
    if (entry.library) return entry.library.get();
    if (entry.failed) return nullptr;
    const QString file = locate(name);
    if (file.isEmpty()) {
        entry.failed = true;
        kPluginLog.w("plug-in not found: " + name.toStdString());
        return nullptr;
    }
    auto library = std::make_unique<QLibrary>(file);
    // Objects made by the plug-in live until the process ends.
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        entry.failed = true;
        kPluginLog.w("cannot load the plug-in " + name.toStdString(), library->errorString().toStdString());
        return nullptr;
    }
    // Stored only after a successful load, so a non-null library in the table means one that can
    // resolve symbols.
    entry.library = std::move(library);
    return entry.library.get();
}

} // namespace

namespace PluginLibrary {

QFunctionPointer resolve(const QString& name, const char* symbol)
{
    QLibrary* library = load(name);
    if (!library) return nullptr;
    QFunctionPointer f = library->resolve(symbol);
    if (!f) kPluginLog.w("the plug-in " + name.toStdString() + " has no " + symbol);
    return f;
}

} // namespace PluginLibrary
