#pragma once
// The short tone of an incoming message while the main window is active, and the tone the
// notification settings preview. One player serves both and is stopped before every tone, so
// quick messages restart one tone instead of overlapping. The player (and with it the media
// plug-in) is made at the first tone, never at start-up. Nothing here fails outward.
//
//   scope.read(notificationSoundProvider)->playIncomingMessageSound();

#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "platform/media/media_player.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotificationSoundService {
public:
    static inline const QString kSoundKey = QStringLiteral("notif_sound_enabled");
    static inline const QString kVibrateKey = QStringLiteral("notif_vibrate_enabled");

    using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;
    using Foreground = std::function<bool()>;
    using Preferences = std::function<std::shared_ptr<PreferenceStore>()>;
    using Haptic = std::function<void()>;

    NotificationSoundService(PlayerFactory makePlayer, Foreground inForeground, Preferences preferences, Haptic haptic);

    // Nothing in the background (the desktop notification takes over) or with sound and
    // vibration both off.
    void playIncomingMessageSound();
    // Plays the tone whatever the window and the preferences say.
    void previewTone(NotificationTone tone);
    void dispose();
    // How often the player was started, and with which tone last (what a user hears).
    int tonesStarted() const { return tonesStarted_; }
    std::optional<NotificationTone> lastTone() const { return lastTone_; }

    // The bundled asset of a tone ("qrc:/sounds/<key>.wav"); none for the system tone.
    static std::optional<QString> assetPath(NotificationTone tone);

private:
    void playTone(NotificationTone tone);

    PlayerFactory makePlayer_;
    Foreground inForeground_;
    Preferences preferences_;
    Haptic haptic_;
    std::unique_ptr<MediaPlayer> player_;
    int tonesStarted_ = 0;
    std::optional<NotificationTone> lastTone_;
};

// Makes the tone player; the media plug-in loads at the first call.
extern const Provider<NotificationSoundService::PlayerFactory> notificationTonePlayerProvider;
// The heavy-impact haptic request; a desktop has no haptic device, so it does nothing.
extern const Provider<NotificationSoundService::Haptic> notificationHapticProvider;
extern const Provider<std::shared_ptr<NotificationSoundService>> notificationSoundProvider;
