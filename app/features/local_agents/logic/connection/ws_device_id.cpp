/*
 * Builds a repeatable device id by hashing the identity parts with the host name, so the same
 * inputs give the same id without anything being stored.
 */
#include "app/features/local_agents/logic/connection/ws_device_id.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QSysInfo>

namespace {

const QString kWsDevicePrefix = QStringLiteral("halvorn-desktop-local-agents");

} // namespace

QString safeHostname()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("unknown-host") : name;
}

QString deriveWsDeviceIdOn(const QString& hostName, const QString& userId, const QString& ownerId,
                           const QString& role)
{
    QStringList parts{kWsDevicePrefix, ownerId, userId, hostName};
    if (!role.isEmpty())
        parts << role;
    // The NUL separator keeps neighbouring parts apart: owner "ab" with user "c" hashes
    // differently from owner "a" with user "bc".
    const QByteArray digest =
        QCryptographicHash::hash(parts.join(QChar(u'\0')).toUtf8(), QCryptographicHash::Sha256).toHex();
    return kWsDevicePrefix + QLatin1Char('-') + QString::fromLatin1(digest.left(24));
}

QString deriveWsDeviceId(const QString& userId, const QString& ownerId, const QString& role)
{
    return deriveWsDeviceIdOn(safeHostname(), userId, ownerId, role);
}
