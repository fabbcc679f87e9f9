#pragma once
// The process's resident memory, for benchmarks that set a screen's memory against a bare one,
// and what a process and its helper processes hold, read from /proc.
//
//   const double before = benchsupport::residentMb();
//   const double pss = benchsupport::procMb(pid, "smaps_rollup", "Pss:");
//   const benchsupport::HeldMb page = benchsupport::heldInChild("SIDE_VARIABLE", "page", {}, "tab_memory");

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <utility>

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

// What one side of a memory benchmark holds, in MiB: the heap in use, the same after a scroll
// top to bottom, and the resident size; -1 where unread.
struct HeldMb {
    double heap = -1, heapScrolled = -1, rss = -1;
};

// The heap in use and the resident size, read with the allocator's free pages handed back.
inline std::pair<double, double> trimmedHeapAndResidentMb()
{
    malloc_trim(0);
    return {heapInUseMb(), residentMb()};
}

// The child's side of heldInChild: one line the parent reads.
inline void printHeld(const char* tag, const HeldMb& held)
{
    std::printf("%s heap_mb=%.3f heap_scrolled_mb=%.3f rss_mb=%.3f\n", tag, held.heap, held.heapScrolled, held.rss);
    std::fflush(stdout);
}

// This program run again with variable=value in its environment and args on its command line, so
// that a side measures in a process of its own: neither side reads memory the other gave back,
// nor pays the process's one-time costs for it. Reads what the child printed with printHeld;
// unread when the child failed or ran past ten minutes.
inline HeldMb heldInChild(const char* variable, const QString& value, const QStringList& args, const char* tag)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(600'000)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray format = QByteArray(tag) + " heap_mb=%lf heap_scrolled_mb=%lf rss_mb=%lf";
    const qsizetype at = out.indexOf(QByteArray(tag) + ' ');
    HeldMb held;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || at < 0 ||
        std::sscanf(out.constData() + at, format.constData(), &held.heap, &held.heapScrolled, &held.rss) != 3)
        return {};
    return held;
}

} // namespace benchsupport
