/*
 * Asks the desktop's file manager over the session bus to show a file, and falls back to opening
 * its folder through the URL handler.
 */
#include "app/features/chat/logic/conversation_tools/file_manager_reveal.h"

#include "app/l10n/app_localizations.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString fileManagerRevealLabel() { return appL10n().downloadsOpenDir(); }

bool revealInFileManager(const QString& path)
{
    if (path.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QDir::cleanPath(path)).toString()} << QString();
    // This blocks the calling thread for at most 2000 ms; an error or a timeout yields another
    // message type and leads to the folder.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QDir::cleanPath(path)).absolutePath()));
    return false;
}
