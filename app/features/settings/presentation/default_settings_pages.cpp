#include "app/features/settings/presentation/settings_pages.h"

SettingsPages defaultSettingsPages()
{
    return {};
}
