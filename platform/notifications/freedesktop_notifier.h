#pragma once
// Notifications through the session's org.freedesktop.Notifications server. The server picks
// its own ids: ours map onto them while a notification is up, so showing under the same id
// replaces it. Clicks arrive as the server's "default" action; signals about notifications of
// other applications are ignored. Calls run one at a time, so two shows of one id in flight
// still end as one notification. Use from the thread that owns the connection.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/serial_chain.h"
#include "platform/notifications/desktop_notifier.h"
#endif

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

class FreedesktopNotifier : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kDefaultAction = QStringLiteral("default");

    // The connection is opened on the first call that needs the server, so a notifier nobody
    // shows anything with never reaches for the bus.
    using BusSource = std::function<QDBusConnection()>;
    explicit FreedesktopNotifier(BusSource bus, QObject* parent = nullptr);
    ~FreedesktopNotifier() override;

    Task<void> initialize(DesktopNotifierSettings settings, ActivationHandler onActivated) override;
    Task<void> show(int id, QString title, QString body, QString payload) override;
    Task<void> cancel(int id) override;

private slots:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    Task<void> showNow(int id, QString title, QString body, QString payload);
    Task<void> cancelNow(int id);
    Task<QDBusMessage> callServer(QDBusMessage message);
    Task<bool> readsBodyMarkup();
    void forgetServerId(uint serverId);
    QDBusConnection& bus();

    BusSource busSource_;
    std::optional<QDBusConnection> bus_;
    DesktopNotifierSettings settings_;
    ActivationHandler onActivated_;
    bool signalsConnected_ = false;
    std::optional<bool> bodyMarkup_;
    QHash<int, uint> serverIds_;    // our id -> the server's, while shown
    QHash<uint, QString> payloads_; // the server's id -> the payload it was shown with
    SerialChain chain_;
};
