/*
 * Broadcasts the unread count as a D-Bus signal once a session bus is found and connected. A
 * signal has no reply, so nothing here waits for the desktop.
 */
#include "runner/tray/launcher_badge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// Only a bus the session already has; never let the bus library launch one.
bool sessionBusPresent()
{
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without the address variable, a "bus" entry in the runtime folder counts, e.g.
    // /run/user/1000/bus.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

void LauncherBadge::setCount(int count)
{
    if (!sessionBusPresent()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/brightmoor/halvorn/launcher"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    // The cast sends the count as a 64-bit D-Bus integer; a plain int would go out as 32-bit. A
    // count of 0 turns count-visible off.
    const QVariantMap properties{{QStringLiteral("count"), qint64(count)},
                                 {QStringLiteral("count-visible"), count > 0}};
    signal << QStringLiteral("application://halvorn.desktop") << properties;
    bus.send(signal);
}
