#pragma once
// The settings the first frame needs, read before it in one fixed order, and the overrides
// that seed their providers with what was read.
//
//   StartupPreferences initial = co_await StartupPreferences::read(prefs, detector, rolesFor);
//   ProviderContainer scope(initial.overrides());

#include "app/core/providers/preferences/avatar_tone_notifier.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "app/core/providers/preferences/reaction_frequency_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"

#include <vector>

struct StartupPreferences {
    ThemeMode themeMode = ThemeMode::system;
    bool minimalAvatars = false;
    bool hideDirectAvatars = false;
    AvatarToneMap avatarTones;
    double fontScale = 1.0;
    ChatColorScheme chatColorScheme;
    NotificationTone notificationTone = NotificationTone::knock;
    ReactionCounts reactionCounts;
    bool localAgentsEnabled = true;
    QList<QString> localAgentsBoardOrder;
    QList<QString> addedLocalAgentServices;
    QList<QString> localAgentServiceTools;

    static Task<StartupPreferences> read(std::shared_ptr<PreferenceStore> store,
                                         AddedLocalAgentServicesNotifier::Detector detector,
                                         ChatSchemeRolesFor rolesFor);

    // One override per setting, in reading order; the notifiers write through the scope's
    // preference store.
    std::vector<ProviderOverride> overrides(ChatSchemeRolesFor rolesFor = {},
                                            NotificationToneNotifier::ApplyChannel applyToneChannel = {}) const;
};
