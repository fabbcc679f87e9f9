/*
 * Makes a private temporary folder under the data root and points the environment at it. The
 * variables are written last, so each early return leaves them as they were.
 */
#include "runner/start/temp_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <climits>

namespace {

// Longest path the system accepts (without the terminator).
constexpr qsizetype kMaxPath = PATH_MAX - 1;

bool usablePath(const QByteArray& value)
{
    return !value.isEmpty() && value.size() <= kMaxPath;
}

} // namespace

QString overrideTempDirectory(const QString& dataRoot)
{
    const QByteArray root = QFile::encodeName(dataRoot);
    // A relative root would mean another folder in a child with a different working directory.
    if (!usablePath(root) || !QDir::isAbsolutePath(dataRoot)) return QString();

    const QString folder = QDir(dataRoot).filePath("Halvorn/Temp");
    if (!QDir().mkpath(folder) && !QFileInfo::exists(folder)) return QString();
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A runner started by another runner inherits this variable, so the first folder survives
    // instead of being replaced by the parent's Temp.
    if (qEnvironmentVariableIsEmpty("HALVORN_ORIG_TMP")) {
        // Unset TMPDIR means the system default.
        QByteArray previous = qgetenv("TMPDIR");
        if (previous.isEmpty()) previous = "/tmp";
        if (usablePath(previous)) qputenv("HALVORN_ORIG_TMP", previous);
    }
    const QByteArray value = QFile::encodeName(folder);
    qputenv("TMPDIR", value);
    qputenv("TMP", value);
    qputenv("TEMP", value);
    return folder;
}
