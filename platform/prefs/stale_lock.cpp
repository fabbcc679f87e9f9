/*
 * Reads the process id and host name out of a settings lock file and deletes the file when they
 * show no live owner.
 */
#include "platform/prefs/stale_lock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>

#include <signal.h>

namespace {

bool processGone(qint64 pid)
{
    // Our own id counts as gone: the caller is about to write and holds no lock yet.
    if (pid == QCoreApplication::applicationPid()) return true;
    // Signal 0 delivers nothing and only tests existence. A process we may not signal fails with
    // EPERM, not ESRCH, and so counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

void removeStaleSettingsLock(const QString& settingsFile)
{
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    QFile lock(lockPath);
    if (!lock.open(QIODevice::ReadOnly)) return;
    // A lock is "pid\napp name\nhost name\n…", written in the call that creates the file.
    const QList<QByteArray> lines = lock.read(4096).split('\n');
    lock.close();
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    const QByteArray host = lines.value(2).trimmed();
    // A process id means nothing on another machine, so the host is compared before the id is
    // looked up.
    if (ok && pid > 0 && !host.isEmpty() && host != QSysInfo::machineHostName().toUtf8()) return;
    if (!ok || pid <= 0 || processGone(pid)) QFile::remove(lockPath);
}
