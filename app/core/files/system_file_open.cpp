/*
 * Checks a local file and passes it to a handler, reporting the first failed check as a typed
 * result. A file counts as a program by its suffix, an executable bit or a leading "#!".
 */
#include "app/core/files/system_file_open.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Suffixes the desktop (or a compatibility layer) would run rather than show.
const QSet<QString>& programSuffixes()
{
    // Entries must be lower case, because the lookup lowers the file's suffix first: "Setup.EXE"
    // is found as "exe".
    static const QSet<QString> suffixes{
        QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("csh"),
        QStringLiteral("ksh"),     QStringLiteral("run"), QStringLiteral("appimage"), QStringLiteral("jar"),
        QStringLiteral("exe"),     QStringLiteral("msi"), QStringLiteral("bat"),  QStringLiteral("cmd"), QStringLiteral("com"),
        QStringLiteral("scr"),     QStringLiteral("pif"), QStringLiteral("lnk"),  QStringLiteral("ps1"), QStringLiteral("vbs"),
        QStringLiteral("cpl")};
    return suffixes;
}

bool startsAsScript(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened counts as no script, so openWithSystem() tests readability
    // before it gets here.
    return file.open(QIODevice::ReadOnly) && file.read(2) == "#!";
}

} // namespace

bool launchesAsProgram(const QString& path)
{
    const QFileInfo info(path);
    if (programSuffixes().contains(info.suffix().toLower())) return true;
    // One executable bit is enough, whether for owner, group or others. Folders often carry these
    // bits, hence the isFile() test.
    if (info.isFile() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))) return true;
    return info.isFile() && startsAsScript(path);
}

bool openWithDesktopHandler(const QString& path)
{
    // Without xdg-open the answer is false, which openWithSystem() reports as noAppToOpen.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

SystemOpenResult openWithSystem(const QString& path, const SystemFileHandler& handler)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return {SystemOpenType::fileNotFound, QStringLiteral("file not found")};
    if (!info.isReadable()) return {SystemOpenType::permissionDenied, QStringLiteral("permission denied")};
    if (launchesAsProgram(path)) return {SystemOpenType::refused, QStringLiteral("the file would run as a program")};
    // An empty std::function would throw when called, so it is treated like a handler that took
    // nothing.
    if (!handler || !handler(path)) return {SystemOpenType::noAppToOpen, QStringLiteral("no application to open it")};
    return {};
}
