/*
 * Looks through the folders of npm's runner cache for a launcher of the harness. npxCacheRoot()
 * derives the cache folder from a given environment, and npxCachedBinary() takes that folder,
 * keeps the children whose package.json names the harness and picks the launcher modified last.
 */
#include "app/core/services/local_agent/npx_cache_scan.h"

#include "platform/json/json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kHarnessPackage = QStringLiteral("@deepseek-ai/dsh");

// "@deepseek-ai/dsh@1.2.3": the package named with a version after its last "@".
bool isVersionedHarnessPackage(const QString& package)
{
    // For the example above the last "@" is at index 16 and the 16 characters before it are the
    // package name. The bare name has its only "@" at 0, which at > 0 rules out.
    const qsizetype at = package.lastIndexOf(u'@');
    return at > 0 && package.left(at) == kHarnessPackage;
}

bool declaresHarness(const QString& folder)
{
    QFile file(QDir(folder).filePath("package.json"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const std::optional<Json> doc = json::tryParse(file.readAll().toStdString());
    if (!doc || !doc->is_object()) return false;
    const Json* npx = json::find(*doc, "_npx");
    if (!npx || !npx->is_object()) return false;
    const Json* packages = json::find(*npx, "packages");
    if (!packages || !packages->is_array()) return false;
    for (const Json& p : *packages) {
        if (!p.is_string()) continue;
        const QString package = QString::fromStdString(p.get<std::string>());
        if (package == kHarnessPackage || isVersionedHarnessPackage(package)) return true;
    }
    return false;
}

} // namespace

std::optional<QString> npxCacheRoot(const QMap<QString, QString>& environment)
{
    // An empty variable counts as unset. A HOME of /home/u gives /home/u/.npm/_npx.
    const QString cache = environment.value("npm_config_cache");
    if (!cache.isEmpty()) return QDir(cache).filePath("_npx");
    const QString home = environment.value("HOME");
    if (!home.isEmpty()) return QDir(home).filePath(".npm/_npx");
    return std::nullopt;
}

std::optional<QString> npxCachedBinary(const QString& cacheRoot)
{
    const QDir root(cacheRoot);
    // An empty path has to be refused here, since QDir would take it as the working directory.
    if (cacheRoot.isEmpty() || !root.exists()) return std::nullopt;
    std::optional<QString> best;
    QDateTime bestTime;
    // Links are not followed into other folders.
    const QFileInfoList children = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& child : children) {
        try {
            if (!declaresHarness(child.filePath())) continue;
            // exists() and lastModified() follow a link, so a dangling launcher is skipped and the
            // time compared is that of the link's target.
            const QFileInfo launcher(child.filePath() + "/node_modules/.bin/dsh");
            if (!launcher.exists()) continue;
            const QDateTime modified = launcher.lastModified();
            if (!modified.isValid()) continue;
            if (!best || modified > bestTime) {
                best = launcher.filePath();
                bestTime = modified;
            }
        } catch (...) {
            continue;
        }
    }
    return best;
}
