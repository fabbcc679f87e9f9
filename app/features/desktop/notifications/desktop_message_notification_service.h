#pragma once
// The desktop notification of an incoming message while the application window is not in the
// foreground: one per conversation (a newer message takes the shown one's place), closed when a
// message of the conversation is recalled, and the conversation of a clicked one announced on
// `tapped`. Nothing here fails outward or logs: without a notification server, or with a
// broken one, the message is handled as before.
//
//   auto service = scope.read(desktopMessageNotificationProvider);
//   fireAndForget("desktop.notify.init", service->init());
//   QObject::connect(service.get(), &DesktopMessageNotificationService::tapped, root, open);
//   co_await service->showIncoming(preview, chatId, title);

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/task.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"
#endif

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DesktopMessageNotificationService : public QObject {
    Q_OBJECT
public:
    static inline const QString kAppName = QStringLiteral("Halvorn");
    // The application's desktop entry, halvorn.desktop.
    static inline const QString kDesktopEntry = QStringLiteral("halvorn");
    static inline const QString kEnabledKey = QStringLiteral("notif_desktop_enabled");

    using Foreground = std::function<bool()>;
    using Preferences = std::function<std::shared_ptr<PreferenceStore>()>;

    DesktopMessageNotificationService(std::shared_ptr<DesktopNotifier> facility, Foreground inForeground,
                                      Preferences preferences);
    ~DesktopMessageNotificationService() override;

    // Sets the facility up once; a call while the first still runs sets it up again (harmless).
    Task<void> init();
    // Shows the message unless the window is in the foreground or the user turned them off.
    Task<void> showIncoming(QString preview, QString chatId, QString title);
    Task<void> cancelFor(QString chatId);
    // After it, no tap is announced.
    void dispose();

    bool initialised() const { return initialised_; }

    // The notification id of a conversation: the same in every run, never negative.
    static int toastIdFor(const QString& chatId);

signals:
    // The conversation whose notification the user clicked; late listeners miss earlier taps.
    void tapped(const QString& chatId);

private:
    void onResponse(const QString& payload);
    bool enabledByUser() const;

    std::shared_ptr<DesktopNotifier> facility_;
    Foreground inForeground_;
    Preferences preferences_;
    bool initialised_ = false;
    bool disposed_ = false;
};

// The notification facility of the desktop session; tests give theirs on a private bus.
extern const Provider<std::shared_ptr<DesktopNotifier>> desktopNotifierProvider;
// The application window is in the foreground (the application is active).
extern const Provider<DesktopMessageNotificationService::Foreground> desktopAppForegroundProvider;
// The application's one service.
extern const Provider<std::shared_ptr<DesktopMessageNotificationService>> desktopMessageNotificationProvider;
