#pragma once
// The notifications section: desktop notifications and the message sound on or off, and the
// message tone with a preview at each tap (also with the sound off). The switches are read
// once per page; the tone follows its provider.

#ifndef Q_MOC_RUN
#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "platform/state/state.h"
#endif

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class SettingsPageBody;

// The tones offered to choose from, in order; the system tone is not among them.
const QList<NotificationTone>& selectableNotificationTones();
QString notificationToneLabel(NotificationTone tone);

class NotificationSettingsDesktop : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDesktopKey = QStringLiteral("notif_desktop_enabled");
    static inline const QString kSoundKey = QStringLiteral("notif_sound_enabled");
    // Plays a tone once, stopping a preview still playing.
    using PreviewTone = std::function<void(NotificationTone)>;

    NotificationSettingsDesktop(ProviderContainer& scope, PreviewTone previewTone, QWidget* parent = nullptr);

private:
    QWidget* build();
    void write(const QString& key, bool value);

    ProviderContainer& scope_;
    PreviewTone previewTone_;
    std::optional<bool> desktop_;
    std::optional<bool> sound_;
    SettingsPageBody* body_;
    std::vector<ProviderSubscription> subs_;
};
