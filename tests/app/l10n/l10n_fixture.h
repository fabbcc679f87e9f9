#pragma once
// The catalogue of a language by its tag, and every tag the client ships, for the text tests.

#include "app/l10n/app_localizations.h"

inline const AppLocalizations& l10nFor(const char* tag)
{
    return lookupAppLocalizations(AppLocale::fromTag(QString::fromUtf8(tag)));
}

inline constexpr const char* kTags[] = {"en", "es", "ja", "ko", "zh", "zh-Hant"};
