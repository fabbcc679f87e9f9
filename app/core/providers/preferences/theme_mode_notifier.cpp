/*
 * Stores the theme mode by name and reads it back: setMode writes the text from themeModeName, and
 * readInitial compares against the same words, so both must change together.
 */
#include "app/core/providers/preferences/theme_mode_notifier.h"

#include "app/core/providers/platform_providers.h"

QString themeModeName(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    // Outside the switch so that a value matching no enumerator also gets a name.
    return QStringLiteral("system");
}

Task<ThemeMode> ThemeModeNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    const auto stored = prefs_read::lenient<QString>([&] { return store->getString(kKey); });
    if (stored == QStringLiteral("dark")) co_return ThemeMode::dark;
    if (stored == QStringLiteral("light")) co_return ThemeMode::light;
    co_return ThemeMode::system;
}

Task<void> ThemeModeNotifier::setMode(ThemeMode mode)
{
    // The result is ignored because nothing has to follow the write.
    apply(mode, [mode](PreferenceStore& s) { s.setString(kKey, themeModeName(mode)); });
    co_return;
}

const NotifierProvider<ThemeModeNotifier> themeModeProvider{
    "themeMode", [](Ref& ref) { return std::make_shared<ThemeModeNotifier>(ref.read(preferenceStoreProvider)); }};
