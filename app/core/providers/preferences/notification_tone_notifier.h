#pragma once
// The sound of message notifications ("notif_tone", stored as the tone's key).

#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>
#include <optional>

enum class NotificationTone { knock, woodChime, glass, echo, warmBell, system };

namespace notification_tone {
// "knock", "wood_chime", "glass", "echo", "warm_bell", "system".
QString key(NotificationTone tone);
// The tone of a key; knock for none or an unknown key.
NotificationTone fromKey(const std::optional<QString>& key);
} // namespace notification_tone

class NotificationToneNotifier : public PreferenceNotifier<NotificationTone> {
public:
    static constexpr const char* kKey = "notif_tone";
    // Lets a platform notification channel follow a new tone.
    using ApplyChannel = std::function<Task<void>(NotificationTone)>;

    NotificationToneNotifier(std::shared_ptr<PreferenceStore> store, NotificationTone initial = NotificationTone::knock,
                             ApplyChannel applyChannel = {})
        : PreferenceNotifier(std::move(store), initial), applyChannel_(std::move(applyChannel))
    {
    }

    static Task<NotificationTone> readInitial(std::shared_ptr<PreferenceStore> store);
    Task<void> setTone(NotificationTone tone);

private:
    ApplyChannel applyChannel_;
};

extern const NotifierProvider<NotificationToneNotifier> notificationToneProvider;
