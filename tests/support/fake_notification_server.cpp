/*
 * Plays a desktop notification daemon on D-Bus for tests. Calls from the bus pass refuse() first,
 * then update the recorded lists and the set of ids on screen; click() stands in for the user and
 * shares that set with CloseNotification.
 */
#include "tests/support/fake_notification_server.h"

#include <QDBusError>

namespace testsupport {

namespace {
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus) : bus_(std::move(bus))
{
    // The object goes up before the name, so a client that sees the name finds the object; if the
    // object fails, the name is not requested.
    registered_ = bus_.registerObject(kNotificationsPath, this,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                  bus_.registerService(kNotificationsService);
}

FakeNotificationServer::~FakeNotificationServer()
{
    bus_.unregisterService(kNotificationsService);
    bus_.unregisterObject(kNotificationsPath);
}

bool FakeNotificationServer::refuse()
{
    if (!failing) return false;
    // Sending the error settles the D-Bus reply, so the 0 or empty list the slot then returns
    // never reaches the client.
    sendErrorReply(QDBusError::Failed, QStringLiteral("the server is broken"));
    return true;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout)
{
    if (refuse()) return 0;
    // With 1 on screen and nextId_ at 2, replacing 1 returns 1, while replacing an unknown 9
    // returns 2.
    const uint id = replacesId != 0 && shown.contains(replacesId) ? replacesId : nextId_++;
    shown.insert(id);
    notifies.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    if (refuse()) return;
    closeCalls.append(id);
    // Closing an id that is not on screen is recorded but emits nothing.
    if (shown.remove(id)) emit NotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    if (refuse()) return {};
    return capabilities;
}

void FakeNotificationServer::click(uint id, const QString& action)
{
    emit ActionInvoked(id, action);
    if (shown.remove(id)) emit NotificationClosed(id, 2);
}

} // namespace testsupport
