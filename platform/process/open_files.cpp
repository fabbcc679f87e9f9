/*
 * Walks this process's descriptors in /proc, resolves each to its path, and keeps those whose
 * access mode permits writing.
 */
#include "platform/process/open_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The access mode bits of "flags:" in /proc/self/fdinfo/N (octal): 1 write only, 2 read-write.
bool openForWriting(const QString& fdinfoPath)
{
    QFile info(fdinfoPath);
    // A descriptor closed since the listing has no entry left to open and counts as not writing.
    if (!info.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : info.readAll().split('\n')) {
        if (!line.startsWith("flags:")) continue;
        bool ok = false;
        const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
        // For example "0100002" leaves 2 after the mask and counts, while "0100000" leaves 0.
        return ok && (flags & 3u) != 0;
    }
    return false;
}

} // namespace

QSet<QString> filesOpenForWritingHere()
{
    QSet<QString> paths;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // Several descriptors may lead to one file; the set keeps its path once.
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        if (!target.startsWith(QLatin1Char('/'))) continue;
        if (openForWriting(QStringLiteral("/proc/self/fdinfo/") + fd)) paths.insert(target);
    }
    return paths;
}
