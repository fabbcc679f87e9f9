#include "app/features/chat_archive/logic/archive_media_landing.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Placed { done, taken, failed };

// A copy under a name that must not exist yet; nothing of it is left when it fails.
Placed copyExclusive(const QByteArray& from, const QByteArray& to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Placed::failed;
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        const bool taken = errno == EEXIST;
        ::close(in);
        return taken ? Placed::taken : Placed::failed;
    }
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t at = 0; ok && at < got;) {
            const ssize_t wrote = ::write(out, buffer + at, size_t(got - at));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) ok = false;
            else at += wrote;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.constData());
    return ok ? Placed::done : Placed::failed;
}

} // namespace

ArchiveMediaLanding::ArchiveMediaLanding(QString folder) : folder_(std::move(folder))
{
    if (folder_.isEmpty()) return;
    for (const QString& name : QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        taken_.insert(name);
}

QString ArchiveMediaLanding::freeName(const QString& name)
{
    if (!taken_.contains(name)) return name;
    // DownloadService::dedupFilename's choice, the first free "stem (n).ext"; names are only ever
    // added, so the count tried last for this name is where the search goes on. A restore of many
    // media of one name no longer tries every taken count again for each of them.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    int& n = nextCount_[name];
    for (n = std::max(n, 1);; ++n) {
        QString candidate = stem + QStringLiteral(" (") + QString::number(n) + u')' + ext;
        if (!taken_.contains(candidate)) return candidate;
    }
}

std::optional<QString> ArchiveMediaLanding::place(const QString& file, const QString& fileName)
{
    QString name = fileName;
    name.replace(u'\\', u'/');
    name = name.mid(name.lastIndexOf(u'/') + 1);
    if (folder_.isEmpty() || name.isEmpty() || name == u"." || name == u"..") return std::nullopt;
    const QByteArray from = QFile::encodeName(file);
    struct stat st{};
    if (::stat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const QDir folder(folder_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString chosen = freeName(name);
        taken_.insert(chosen); // also when it turns out taken by a file that came meanwhile
        const QString target = folder.filePath(chosen);
        const QByteArray to = QFile::encodeName(target);
        Placed placed = Placed::failed;
        if (st.st_nlink == 1 && ::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0) placed = Placed::done;
        else if (st.st_nlink == 1 && errno == EEXIST) placed = Placed::taken;
        else placed = copyExclusive(from, to); // another volume, no links there, or landed before
        if (placed == Placed::taken) continue;
        if (placed == Placed::failed) return std::nullopt;
        placed_.append(target);
        return target;
    }
    return std::nullopt;
}
