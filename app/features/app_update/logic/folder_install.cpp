/*
 * Unpacks an update archive into a fresh staged folder and then exchanges that folder with the
 * installed one. Each entry's name is checked twice before writing: entryTarget refuses names that
 * lead out by themselves, passesThroughLink those that run through a link unpacked earlier. Link
 * targets go through linkStaysInside, once before the link is made and once more at the end. The
 * two entry points return none on success or a message for the log, and a failed unpacking removes
 * the staged folder again.
 */
#include "app/features/app_update/logic/folder_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The slash keeps /t/app2 from passing as part of /t/app; root itself does not count as inside.
bool insideFolder(const QString& root, const QString& path)
{
    return path.startsWith(root + QLatin1Char('/'));
}

// The place of an entry inside root, or none when the name would leave it.
std::optional<QString> entryTarget(const QString& root, const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return std::nullopt;
    // Only a whole part counts: "a..b" is a valid name, while "a/../b" is refused even though it
    // would stay inside.
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String("..")) return std::nullopt;
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (!insideFolder(root, target)) return std::nullopt;
    return target;
}

// Whether the way from root to the entry's place runs through a link already unpacked (its own
// last part aside): writing there would land wherever that link points.
bool passesThroughLink(const QString& root, const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        at += QLatin1Char('/') + parts[i];
        if (QFileInfo(at).isSymLink()) return true;
    }
    return false;
}

// Whether a link at `name` (inside root) pointing at `target` ends inside root when followed
// the way the system follows it: every step but the last must be a real folder, never another
// link, so the walk by name is the walk on disk. Its last step may be a link, itself checked.
bool linkStaysInside(const QString& root, const QString& name, const QString& target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
    // Relative links start from the folder holding the link. For lib/a, the target ../x/b leads to
    // x/b and passes, while ../../x climbs above root and is refused.
    QStringList at = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    at.removeLast();
    const QStringList steps = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == QLatin1String(".")) continue;
        if (step == QLatin1String("..")) {
            if (at.isEmpty()) return false;
            at.removeLast();
            continue;
        }
        at.append(step);
        if (i + 1 < steps.size() && QFileInfo(root + QLatin1Char('/') + at.join(QLatin1Char('/'))).isSymLink()) return false;
    }
    return true;
}

// ok tells an empty entry from a failed read, since both give no bytes. An entry that ends before
// size bytes counts as failed.
QByteArray readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t size, bool& ok)
{
    ok = false;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, index, 0), &zip_fclose);
    if (!file) return {};
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(size));
    zip_int64_t at = 0;
    while (at < static_cast<zip_int64_t>(size)) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + at, size - at);
        if (n <= 0) return {};
        at += n;
    }
    ok = true;
    return bytes;
}

std::optional<QString> unpackInto(zip_t* archive, const QString& root)
{
    // Every link made, checked again once all entries are in place: a link unpacked later can
    // change where an earlier one leads.
    QList<QPair<QString, QString>> links;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return QStringLiteral("unreadable entry ") + QString::number(i);
        const QString name = QString::fromUtf8(st.name);
        const std::optional<QString> target = entryTarget(root, name);
        if (!target) return QStringLiteral("entry outside the folder: ") + name;
        if (passesThroughLink(root, name)) return QStringLiteral("entry through a link: ") + name;

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755,
        // a regular executable file. Entries from other systems get 0 and are unpacked as plain
        // files or folders.
        const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;

        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(*target)) return QStringLiteral("cannot create ") + name;
            continue;
        }
        const QString parent = QFileInfo(*target).path();
        if (!QDir().mkpath(parent)) return QStringLiteral("cannot create the folder of ") + name;
        bool ok = false;
        const QByteArray bytes = readEntry(archive, i, st.size, ok);
        if (!ok) return QStringLiteral("cannot read ") + name;

        if (S_ISLNK(mode)) {
            const QString link = QString::fromUtf8(bytes);
            if (!linkStaysInside(root, name, link)) return QStringLiteral("link pointing out: ") + name;
            if (::symlink(bytes.constData(), QFile::encodeName(*target).constData()) != 0)
                return QStringLiteral("cannot create the link ") + name;
            links.append({name, link});
            continue;
        }
        QFile out(*target);
        // NewOnly fails when the name exists, so a duplicate entry stops the unpacking and cannot
        // overwrite a file or write through a link.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(bytes) != bytes.size())
            return QStringLiteral("cannot write ") + name;
        out.close();
        // 0777 and 0555 both become 0755: group and others get no write access, and the owner can
        // read and write.
        if (mode & 0111) {
            ::chmod(QFile::encodeName(*target).constData(), (mode & 0755) | 0600);
        }
    }
    // A link a pointing at b/c passes while b is absent; if b then arrives as a link, this second
    // pass refuses a.
    for (const auto& [name, link] : links)
        if (!linkStaysInside(root, name, link)) return QStringLiteral("link pointing out through a link: ") + name;
    return std::nullopt;
}

} // namespace

std::optional<QString> unpackUpdateArchive(const QString& archivePath, const QString& staged)
{
    if (QFileInfo::exists(staged)) return QStringLiteral("staged folder exists already");
    int error = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error), &zip_discard);
    if (!archive) return QStringLiteral("not a readable archive (") + QString::number(error) + QLatin1Char(')');
    // An absolute, cleaned root is needed because insideFolder compares it as a text prefix with
    // cleaned paths.
    const QString root = QDir::cleanPath(QFileInfo(staged).absoluteFilePath());
    if (!QDir().mkpath(root)) return QStringLiteral("cannot create the staged folder");
    std::optional<QString> failure = unpackInto(archive.get(), root);
    if (failure) QDir(root).removeRecursively();
    return failure;
}

std::optional<QString> swapInstallFolder(const QString& folder, const QString& staged, const QString& old)
{
    // The installed folder has to be out of the way before the new one can take its name. If the
    // second rename fails, the old folder is renamed back and the caller gets the failure.
    if (!QDir().rename(folder, old)) return QStringLiteral("cannot move the installed folder aside");
    if (!QDir().rename(staged, folder)) {
        QDir().rename(old, folder);
        return QStringLiteral("cannot move the new folder in");
    }
    return std::nullopt;
}
