/*
 * Decides whether a path names an existing file inside given folders, by comparing canonical paths
 * as text. The scope-based check gathers the folders from the download and cache providers and
 * passes them down to the same comparison.
 */
#include "app/core/files/program_folders.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/files/open_file_cache.h"

#include <QDir>
#include <QFileInfo>

QStringList programFolders(ProviderContainer& scope)
{
    QStringList folders;
    if (const std::shared_ptr<DownloadsNotifier> downloads = scope.read(downloadsProvider.notifier)) folders << downloads->folder();
    if (const std::shared_ptr<OpenFileCache> opened = scope.read(openFileCacheProvider)) folders << opened->root();
    return folders;
}

std::optional<QString> canonicalFileInsideFolders(const QString& path, const QStringList& folders)
{
    if (path.isEmpty()) return std::nullopt;
    const QFileInfo file(path);
    if (!file.isFile()) return std::nullopt;
    const QString real = file.canonicalFilePath();
    if (real.isEmpty()) return std::nullopt;
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        const QString root = QFileInfo(folder).canonicalFilePath();
        // A folder that does not exist has an empty canonical path, and "" + "/" would match every
        // absolute path.
        if (root.isEmpty() || QDir(root).isRoot() || root == home) continue;
        // The added slash keeps a sibling out: "/tmp/open_files2/a" does not start with
        // "/tmp/open_files/".
        if (real.startsWith(root + u'/')) return real;
    }
    return std::nullopt;
}

bool isPathInsideFolders(const QString& path, const QStringList& folders)
{
    return canonicalFileInsideFolders(path, folders).has_value();
}

bool isInsideProgramFolders(ProviderContainer& scope, const QString& path)
{
    return isPathInsideFolders(path, programFolders(scope));
}
