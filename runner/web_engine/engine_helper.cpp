/*
 * Checks for an executable helper at the path in the environment, else in Qt's own folder.
 */
#include "runner/web_engine/engine_helper.h"

#include <QFileInfo>
#include <QLibraryInfo>

bool webEngineHelperPresent()
{
    const QByteArray given = qgetenv("QTWEBENGINEPROCESS_PATH");
    // A given path decides alone; Qt's folder is not tried after it.
    if (!given.isEmpty()) return QFileInfo(QString::fromLocal8Bit(given)).isExecutable();
    return QFileInfo(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess")).isExecutable();
}
