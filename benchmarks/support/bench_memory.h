#pragma once
// The process's resident memory, for benchmarks that set a screen's memory against a bare one.
//
//   const double before = benchsupport::residentMb();

#include <QFile>
#include <QList>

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

} // namespace benchsupport
