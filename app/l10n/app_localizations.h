#pragma once
// The text catalogue: one member per key (generated from app/l10n/data). Plain texts are getters
// returning a reference that allocates nothing per call; texts with arguments are functions.
// Catalogue objects are immutable and shared; a lookup never creates one.

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localization_keys.h"

#include <QString>

#include <stdexcept>

class AppLocalizations : public AppLocalizationKeys {
public:
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

    // Canonical name of the catalogue's locale ("en", "es", "ja", "ko", "zh", "zh_Hant").
    const QString& localeName() const { return localeName_; }

    // Whether a catalogue exists for the locale's language; region and script are ignored.
    static bool isSupported(const AppLocale& locale);

protected:
    explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}

private:
    QString localeName_;
};

// Raised by lookupAppLocalizations for a language without a catalogue: a programming error,
// since locale resolution only hands over supported locales.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const AppLocale& locale);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The catalogue of a locale: zh with the script "Hant" gives Traditional Chinese, otherwise the
// language picks the catalogue and the region is never looked at.
const AppLocalizations& lookupAppLocalizations(const AppLocale& locale);

// The catalogue of the active locale, for code without a widget.
const AppLocalizations& appL10n();
