#pragma once
// The process's resident memory, for benchmarks that set a screen's memory against a bare one,
// and what a process and its helper processes hold, read from /proc.
//
//   const double before = benchsupport::residentMb();
//   const double pss = benchsupport::procMb(pid, "smaps_rollup", "Pss:");

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <malloc.h>
#include <unistd.h>

namespace benchsupport {

// The process's resident memory in MiB.
inline double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// A "Name:   1234 kB" line of a /proc file of the process ("status", "smaps_rollup"), in MiB.
inline double procMb(qint64 pid, const char* file, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The heap in use in MiB (malloc'd and mapped blocks): unlike the resident size it does not keep
// what an earlier subject of the run freed.
inline double heapInUseMb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Every process below pid, children first found by any of its threads (a helper may be
// started from any thread), then theirs.
inline QList<qint64> descendants(qint64 pid)
{
    QList<qint64> found;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task));
        if (!children.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& child : children.readAll().split(' '))
            if (const qint64 c = child.trimmed().toLongLong(); c > 0 && !found.contains(c)) found << c;
    }
    for (qsizetype i = 0, direct = found.size(); i < direct; ++i) found << descendants(found[i]);
    return found;
}

} // namespace benchsupport
