#include "app/core/files/finder_service.h"

#include "app/l10n/app_localizations.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool FinderService::revealInFinder(const QString& path)
{
    if (path.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QDir::cleanPath(path)).toString()} << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
    QDesktopServices::openUrl(QUrl::fromLocalFile(fallbackFolder(path)));
    return false;
}

QString FinderService::revealLabel(const AppLocalizations& l10n)
{
    return l10n.downloadsRevealInExplorer();
}

QString FinderService::fallbackFolder(const QString& path)
{
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}
