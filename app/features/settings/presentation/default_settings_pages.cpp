/*
 * Supplies page factories for the profile and account sections, each making an unparented widget
 * when called.
 */
#include "app/features/settings/presentation/settings_pages.h"

#include "app/features/settings/presentation/account_pages.h"
#include "app/features/settings/presentation/edit_profile_desktop.h"

SettingsPages defaultSettingsPages(BindEmailOpener bindEmail)
{
    SettingsPages pages;
    pages.sections[SettingsSection::profile] = [](const SettingsPageArgs& a) -> QWidget* { return new EditProfileDesktop(a.scope); };
    // bindEmail is captured by copy because the factory runs after this function has returned.
    pages.sections[SettingsSection::account] = [bindEmail](const SettingsPageArgs& a) -> QWidget* {
        return new AccountManagementDesktop(a.scope, bindEmail);
    };
    return pages;
}
