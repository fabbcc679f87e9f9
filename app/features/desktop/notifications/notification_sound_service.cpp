/*
 * Turns an incoming message into a tone and a haptic request, each under its own preference, and
 * lets the settings try a tone without those checks. Both ways end in playTone, which owns the
 * making and restarting of the player and keeps its failures to itself. The providers at the end
 * supply the player factory and the haptic as replaceable parts.
 */
#include "app/features/desktop/notifications/notification_sound_service.h"

#include "app/core/providers/platform_providers.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "platform/log/logger.h"
#include "platform/media/media_player.h"
#include "platform/state/ports.h"

#include <QUrl>

#include <memory>
#include <utility>

namespace {

constexpr Logger soundLog{"desktop.sound"};

} // namespace

NotificationSoundService::NotificationSoundService(PlayerFactory makePlayer, Foreground inForeground,
                                                   Preferences preferences, Haptic haptic)
    : makePlayer_(std::move(makePlayer)), inForeground_(std::move(inForeground)), preferences_(std::move(preferences)),
      haptic_(std::move(haptic))
{
}

std::optional<QString> NotificationSoundService::assetPath(NotificationTone tone)
{
    // The empty result is what keeps playTone silent for this tone.
    if (tone == NotificationTone::system) return std::nullopt;
    return QStringLiteral("qrc:/sounds/") + notification_tone::key(tone) + QStringLiteral(".wav");
}

void NotificationSoundService::playIncomingMessageSound()
{
    // DesktopMessageNotificationService tests the same provider's callback the other way round, so
    // an active window gets the tone and an inactive one the notification. An empty callback
    // counts as foreground here.
    if (inForeground_ && !inForeground_()) return;
    const std::shared_ptr<PreferenceStore> prefs = preferences_ ? preferences_() : nullptr;
    // Both switches default to on, whether the store is missing or the key was never written.
    const bool sound = prefs ? prefs->getBool(kSoundKey).value_or(true) : true;
    const bool vibrate = prefs ? prefs->getBool(kVibrateKey).value_or(true) : true;
    if (!sound && !vibrate) return;
    // Without a store or a saved choice, fromKey receives nullopt and decides the tone.
    if (sound) playTone(notification_tone::fromKey(prefs ? prefs->getString(NotificationToneNotifier::kKey) : std::nullopt));
    // Independent of the tone: playTone swallows its own exceptions, so the haptic request still
    // goes out when the tone failed.
    if (vibrate && haptic_) {
        try {
            haptic_();
        } catch (...) {
            // A haptic request never fails the message.
        }
    }
}

void NotificationSoundService::previewTone(NotificationTone tone)
{
    playTone(tone);
}

void NotificationSoundService::playTone(NotificationTone tone)
{
    // The system tone is silent on this build.
    const std::optional<QString> asset = assetPath(tone);
    // Tested before the player is touched, so the system tone never causes one to be made.
    if (!asset) return;
    try {
        // The factory may return null. player_ then stays empty, this tone is skipped and the next
        // one asks the factory again.
        if (!player_ && makePlayer_) player_ = makePlayer_();
        if (!player_) return;
        player_->stop();
        player_->setSource(QUrl(*asset));
        player_->play();
        // Reached only when play() did not throw, so a failed start changes neither the count nor
        // the last tone.
        ++tonesStarted_;
        lastTone_ = tone;
    } catch (...) {
        soundLog.w("the tone could not be played", std::current_exception());
    }
}

// Frees the player but keeps the factory, so a tone asked for afterwards would make a new player.
void NotificationSoundService::dispose()
{
    player_.reset();
}

const Provider<NotificationSoundService::PlayerFactory> notificationTonePlayerProvider{
    "notificationTonePlayer", [](Ref&) {
        // Without the back end's plugins Qt Multimedia aborts the process inside its pipeline,
        // so no player is made and the tone stays silent.
        return NotificationSoundService::PlayerFactory([]() -> std::unique_ptr<MediaPlayer> {
            if (!audioBackendAvailable()()) {
                static bool told = false;
                // The factory runs again at each tone while no player exists; exchange returns the
                // old value, so only the first failure in the process is logged.
                if (!std::exchange(told, true)) soundLog.w("no audio back end: the GStreamer playback plugins are missing");
                return nullptr;
            }
            return MediaPlayer::create({});
        });
    }};
// Its declared value is the real behaviour; tests replace it.
const PortDeclaration notificationTonePlayerWorks = portWorksUnbound(notificationTonePlayerProvider);

const Provider<NotificationSoundService::Haptic> notificationHapticProvider{
    "notificationHaptic", [](Ref&) { return NotificationSoundService::Haptic([] {}); }};
// Its declared value is the real behaviour; tests replace it.
const PortDeclaration notificationHapticWorks = portWorksUnbound(notificationHapticProvider);

const Provider<std::shared_ptr<NotificationSoundService>> notificationSoundProvider{
    "notificationSound", [](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        auto service = std::make_shared<NotificationSoundService>(
            ref.read(notificationTonePlayerProvider), ref.read(desktopAppForegroundProvider),
            [scope] { return scope->read(preferenceStoreProvider); }, ref.read(notificationHapticProvider));
        // The captured pointer keeps the service alive until the scope's disposal, which then
        // releases the player even if someone else still holds the service.
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};
