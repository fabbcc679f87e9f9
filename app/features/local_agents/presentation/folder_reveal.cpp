/*
 * Asks the session bus's file manager to show a path and opens the directory that contains it when
 * no proper reply comes.
 */
#include "app/features/local_agents/presentation/folder_reveal.h"

#include "app/l10n/app_localizations.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString folderRevealLabel()
{
    return appL10n().downloadsOpenDir();
}

QString folderRevealFallback(const QString& path)
{
    // cleanPath drops a trailing slash, so "/home/u/agent/" gives "/home/u"; uncleaned, the same
    // path would give the folder itself.
    const QFileInfo info(QDir::cleanPath(path));
    return info.absolutePath();
}

void revealFolder(const QString& path)
{
    if (path.isEmpty()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QDir::cleanPath(path)).toString()} << QString();
    // Blocks the calling thread for up to two seconds; an error or a timeout falls through to the
    // parent folder.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (answer.type() == QDBusMessage::ReplyMessage) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(folderRevealFallback(path)));
}
