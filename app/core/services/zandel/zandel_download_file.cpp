/*
 * Names the download folder and tells whether a path is a regular file inside it, by comparing
 * canonical paths.
 */
#include "app/core/services/zandel/zandel_download_file.h"

#include <QDir>
#include <QFileInfo>

QString zandelDownloadFolder() { return QDir(QDir::tempPath()).filePath(QStringLiteral("Halvorn/zandel")); }

bool isZandelDownloadedFile(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty()) return false;
    const QFileInfo file(path);
    if (file.isSymLink() || !file.isFile()) return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString real = file.canonicalFilePath();
    if (root.isEmpty() || real.isEmpty()) return false;
    // The added slash keeps /tmp/zandel2/x from matching the root /tmp/zandel.
    return real.startsWith(root + QLatin1Char('/'));
}
