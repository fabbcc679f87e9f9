#pragma once
// The user's theme mode ("app_theme_mode"): follow the system, or light or dark.

#include "app/core/providers/preferences/preference_notifier.h"
#include "platform/state/state.h"

#include <QString>

enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);

class ThemeModeNotifier : public PreferenceNotifier<ThemeMode> {
public:
    static constexpr const char* kKey = "app_theme_mode";

    ThemeModeNotifier(std::shared_ptr<PreferenceStore> store, ThemeMode initial = ThemeMode::system)
        : PreferenceNotifier(std::move(store), initial)
    {
    }

    // Only "dark" and "light", exactly, pick those modes; anything else is system.
    static Task<ThemeMode> readInitial(std::shared_ptr<PreferenceStore> store);
    Task<void> setMode(ThemeMode mode);
};

extern const NotifierProvider<ThemeModeNotifier> themeModeProvider;
