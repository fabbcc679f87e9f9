/*
 * Ties a folder to its process by name alone: the decimal process id that names it is parsed back
 * by the sweep, which asks the kernel whether that process still runs.
 */
#include "platform/process/process_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <signal.h>

QString ownProcessFolder(const QString& parent)
{
    return QDir(parent).filePath(QString::number(QCoreApplication::applicationPid()));
}

bool processRunning(qint64 pid)
{
    // To kill(), zero and negative ids mean process groups, so they are answered before reaching
    // it.
    if (pid <= 0) return false;
    if (pid == QCoreApplication::applicationPid()) return true;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

int removeFoldersOfEndedProcesses(const QString& parent)
{
    int removed = 0;
    for (const QFileInfo& entry : QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        bool ok = false;
        const qint64 pid = entry.fileName().toLongLong(&ok);
        // The id must print back as the same name: "007" parses as 7 but prints "7", so that
        // folder stays.
        if (!ok || QString::number(pid) != entry.fileName() || entry.isSymLink() || processRunning(pid)) continue;
        // A folder that could not be removed whole is not counted.
        if (QDir(entry.filePath()).removeRecursively()) ++removed;
    }
    return removed;
}

void removeOwnProcessFolder(const QString& parent)
{
    const QFileInfo own(ownProcessFolder(parent));
    if (own.isDir() && !own.isSymLink()) QDir(own.filePath()).removeRecursively();
}
