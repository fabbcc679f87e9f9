#pragma once
// A notification server the test owns, registered as org.freedesktop.Notifications on a bus:
// it records every Notify and CloseNotification with its wire arguments, hands out its own ids
// (a replaced notification keeps its id), and plays the user's click.
//
//   FakeNotificationServer server(serverConnection);
//   server.click(server.notifies.last().returnedId);

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint returnedId = 0;
    };

    explicit FakeNotificationServer(QDBusConnection bus);
    ~FakeNotificationServer() override;

    bool registered() const { return registered_; }

    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    // Every call answers with an error while set.
    bool failing = false;
    QList<NotifyCall> notifies;
    QList<uint> closeCalls;
    QSet<uint> shown; // up on the screen now

    // The user clicks the notification: its default action, then its closing.
    void click(uint id, const QString& action = QStringLiteral("default"));
    // Another application's notification is clicked: the signal reaches every listener.
    void emitActionInvoked(uint id, const QString& action) { emit ActionInvoked(id, action); }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    bool refuse();

    QDBusConnection bus_;
    bool registered_ = false;
    uint nextId_ = 1;
};

} // namespace testsupport
