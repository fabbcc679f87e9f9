/*
 * Supplies the freedesktop implementation as the notifier, passing the session bus as a callback
 * to be called later.
 */
#include "platform/notifications/desktop_notifier.h"

#include "platform/notifications/freedesktop_notifier.h"

#include <QDBusConnection>

std::shared_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_shared<FreedesktopNotifier>([] { return QDBusConnection::sessionBus(); });
}
