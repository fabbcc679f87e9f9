/*
 * Writes, reads and sets aside whole files for the JSON stores. Writes and reads report trouble by
 * throwing, with the path or folder in the message, while a failed move is told by an empty
 * result. Writing goes to a temporary file that replaces the target only at the final commit.
 */
#include "app/core/services/local_agent/local_agent_files.h"

#include "platform/time/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace localagentfiles {

void writeWhole(const QString& path, const QByteArray& bytes)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("cannot create the folder " + dir.toStdString());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
    // Set on the temporary file before any content goes in, so the bytes are at no moment readable
    // by other users.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(bytes) != bytes.size()) {
        // Discards the temporary file, which leaves the target as it was.
        out.cancelWriting();
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
    }
    // commit() flushes to disk before it renames over the old file.
    if (!out.commit()) throw std::runtime_error("cannot write " + path.toStdString() + ": " + out.errorString().toStdString());
}

std::optional<QByteArray> readIfExists(const QString& path)
{
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return file.readAll();
}

QString moveAside(const QString& path)
{
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(Clock::current().nowMs(), Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // The stamp counts whole seconds, so a second move within one second finds its name taken and
    // gets "-2", then "-3" and so on.
    for (int n = 2; QFile::exists(target); ++n) target = path + QStringLiteral(".damaged-") + stamp + '-' + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

QString supportDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace localagentfiles
