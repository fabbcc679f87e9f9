#pragma once
// Locales as the catalogue sees them (language, optional script, optional region), the supported
// list, and how a device's or a user's locale resolves to one of the six catalogues.

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

struct AppLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Parses "zh-Hant-TW", "zh_TW", "es-419", "en_US.UTF-8"; unknown trailing subtags are dropped.
    static AppLocale fromTag(QStringView tag);

    // Subtags joined with "_" ("zh_Hant_TW"), the form error messages show.
    QString toString() const;
    // Subtags joined with "-" ("zh-Hant-TW").
    QString toLanguageTag() const;

    bool operator==(const AppLocale&) const = default;
};

// en, es, ja, ko, zh, zh with the script Hant, in this order.
const QList<AppLocale>& supportedAppLocales();

// Deprecated language codes ("iw", "in", ...) and legacy region codes ("BU", "DD", ...) replaced by
// their current ones; anything else unchanged.
QString canonicalLanguageCode(const QString& code);
QString canonicalCountryCode(const QString& code);

// One of the supported locales; never fails. None and unsupported languages give English.
AppLocale resolveAppLocale(const std::optional<AppLocale>& locale);

// Walks the device's preferred locales: an English entry ends the walk with English, the first
// other supported language wins, and no supported language (or no list) gives English.
AppLocale resolveFromDeviceLocales(const std::optional<QList<AppLocale>>& locales);

// The tag for date and number formatting: "zh_TW" for Traditional Chinese, else the language tag.
QString intlLocaleFor(const AppLocale& locale);

// The process-wide active locale, always one of the supported ones (English until first set).
// Safe to read from any thread.
const AppLocale& activeAppLocale();

// Makes the resolved form of the locale active and, when it changed, tells the listeners.
// Call on the UI thread; listeners run there, synchronously.
void setActiveAppLocale(const AppLocale& locale);

using ActiveLocaleListener = std::function<void(const AppLocale&)>;
int addActiveLocaleListener(ActiveLocaleListener listener);
void removeActiveLocaleListener(int id);
