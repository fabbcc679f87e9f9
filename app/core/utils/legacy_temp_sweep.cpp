/*
 * Clears leftovers of earlier runs from disk, in two layers. The functions without a folder
 * argument work out where to look, and the ones ending in "At" check what is there and delete it.
 * scheduleLegacyTempSweeps queues a single call that runs the sweeps one after another. They share
 * no state, so a sweep that finds nothing or gives up does not stop the next.
 */
#include "app/core/utils/legacy_temp_sweep.h"

#include "platform/log/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <unistd.h>

namespace {

bool isLegacyCacheName(const QString& name)
{
    return name == u"libCachedImageData" || name == u"open_files" || name.startsWith(QStringLiteral("group_avatars_"));
}

} // namespace

void sweepLegacyWindowsTemp()
{
    const QString original = qEnvironmentVariable("HALVORN_ORIG_TMP");
    // Without TMP there is no second folder to compare with, so the original one is left alone.
    if (original.isEmpty() || !qEnvironmentVariableIsSet("TMP")) return;
    const QString current = qEnvironmentVariable("TMP");
    // Cleaned absolute paths make spellings such as "/tmp/" and "/tmp/x/.." both count as "/tmp".
    if (QDir::cleanPath(QDir(original).absolutePath()) == QDir::cleanPath(QDir(current).absolutePath())) return;
    sweepLegacyCacheDirsAt(original);
}

void sweepLegacyCacheDirsAt(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists()) return;
    // The folder is shared with other users: only this user's own folders go, never through a link.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    // An unreadable folder lists as empty, so without this check it would pass silently for one
    // with nothing to remove.
    if (!dir.isReadable()) {
        debugPrint(QStringLiteral("[temp-sweep] list failed: ") + folder + QStringLiteral(" is not readable"));
        return;
    }
    const uint me = ::geteuid();
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !isLegacyCacheName(entry.fileName()) || entry.ownerId() != me) continue;
        // Removal carries on past entries it cannot delete, so false can mean a partly emptied
        // folder.
        if (QDir(entry.absoluteFilePath()).removeRecursively()) {
            debugPrint(QStringLiteral("[temp-sweep] removed legacy ") + entry.fileName());
        } else {
            debugPrint(QStringLiteral("[temp-sweep] could not remove ") + entry.absoluteFilePath() +
                       QStringLiteral(": not every entry could be deleted"));
        }
    }
}

void sweepLegacyPastedPicturesAt(const QString& folder)
{
    // Stricter than the "paste-*" filter below: "paste-1700.png" matches, "paste-old.png" and
    // "paste-12.tar.gz" do not.
    static const QRegularExpression pasted(QStringLiteral("^paste-[0-9]+\\.[A-Za-z0-9]+$"));
    const uint me = ::geteuid();
    for (const QFileInfo& entry : QDir(folder).entryInfoList({QStringLiteral("paste-*")}, QDir::Files | QDir::Hidden))
        if (!entry.isSymLink() && entry.ownerId() == me && pasted.match(entry.fileName()).hasMatch())
            QFile::remove(entry.filePath());
}

void sweepLegacyWebView2UserData()
{
    sweepWebView2UserDataAt(QCoreApplication::applicationFilePath() + QStringLiteral(".WebView2"));
}

void sweepWebView2UserDataAt(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists() || info.isSymLink()) return;
    QDir dir(folder);
    const bool marked = QFileInfo(dir.filePath(QStringLiteral("EBWebView"))).isDir();
    // Hidden and system entries count as content, so an unmarked folder holding just a dotfile is
    // kept.
    if (!marked && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        debugPrint(QStringLiteral("[webview2-sweep] ") + folder +
                   QStringLiteral(" lacks the EBWebView marker; leaving it alone"));
        return;
    }
    if (dir.removeRecursively()) {
        debugPrint(QStringLiteral("[webview2-sweep] removed legacy WebView2 user-data residue"));
    } else {
        debugPrint(QStringLiteral("[webview2-sweep] could not remove ") + folder +
                   QStringLiteral(": not every entry could be deleted"));
    }
}

void scheduleLegacyTempSweeps()
{
    // The application object must already exist, as the queued call is delivered through it and
    // runs on its thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            sweepLegacyWindowsTemp();
            sweepLegacyPastedPicturesAt(QDir::tempPath());
            sweepLegacyWebView2UserData();
        },
        Qt::QueuedConnection);
}
