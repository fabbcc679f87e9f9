/*
 * Picks a time zone name in falling order of trust: the system's own zone id, then the device's
 * country, then the language, then "Etc/UTC". resolveDeviceTimeZone gathers the system's answers
 * and hands them to resolveDeviceTimeZoneFrom, which works from its arguments alone. The language
 * follows the application's setting, but the country comes from the device in each case.
 */
#include "app/core/providers/device_time_zone.h"

#include <QHash>
#include <QTimeZone>

namespace {

bool looksLikeIanaZone(const QString& name)
{
    if (name == u"UTC") return true;
    // Checks the form only: "Europe/Paris" passes, "CST" and an empty name go on to the fallback.
    // "Etc/Unknown" has a slash but names no real zone.
    return name.contains(u'/') && name != u"Etc/Unknown";
}

const QHash<QString, QString>& countryZones()
{
    // One zone stands for the whole country, even where it has several: "US" gives
    // America/Los_Angeles for a device in New York too. Keys must be upper case, as
    // fallbackTimeZone looks them up that way.
    static const QHash<QString, QString> zones{
        {"CN", "Asia/Shanghai"},    {"HK", "Asia/Hong_Kong"},     {"MO", "Asia/Macau"},
        {"TW", "Asia/Taipei"},      {"JP", "Asia/Tokyo"},         {"KR", "Asia/Seoul"},
        {"SG", "Asia/Singapore"},   {"MY", "Asia/Kuala_Lumpur"},  {"TH", "Asia/Bangkok"},
        {"VN", "Asia/Ho_Chi_Minh"}, {"ID", "Asia/Jakarta"},       {"PH", "Asia/Manila"},
        {"IN", "Asia/Kolkata"},     {"AE", "Asia/Dubai"},         {"AU", "Australia/Sydney"},
        {"NZ", "Pacific/Auckland"}, {"US", "America/Los_Angeles"}, {"CA", "America/Toronto"},
        {"MX", "America/Mexico_City"}, {"BR", "America/Sao_Paulo"}, {"AR", "America/Argentina/Buenos_Aires"},
        {"CL", "America/Santiago"}, {"CO", "America/Bogota"},     {"PE", "America/Lima"},
        {"GB", "Europe/London"},    {"IE", "Europe/Dublin"},      {"ES", "Europe/Madrid"},
        {"PT", "Europe/Lisbon"},    {"FR", "Europe/Paris"},       {"DE", "Europe/Berlin"},
        {"IT", "Europe/Rome"},      {"NL", "Europe/Amsterdam"},   {"RU", "Europe/Moscow"},
    };
    return zones;
}

const QHash<QString, QString>& languageZones()
{
    static const QHash<QString, QString> zones{{"zh", "Asia/Shanghai"},       {"ja", "Asia/Tokyo"},
                                               {"ko", "Asia/Seoul"},          {"en", "America/Los_Angeles"},
                                               {"es", "Europe/Madrid"}};
    return zones;
}

// The language of the application's choice; the device's own for "system".
AppLocale languageLocaleOf(LocalePref pref, const AppLocale& devicePrimary)
{
    switch (pref) {
    // The one case that can carry a country; the others leave it empty, which is harmless because
    // the caller takes the country from devicePrimary.
    case LocalePref::system: return devicePrimary;
    case LocalePref::zh: return {QStringLiteral("zh"), QString(), QString()};
    case LocalePref::zhHant: return {QStringLiteral("zh"), QStringLiteral("Hant"), QString()};
    case LocalePref::en: return {QStringLiteral("en"), QString(), QString()};
    case LocalePref::ja: return {QStringLiteral("ja"), QString(), QString()};
    case LocalePref::es: return {QStringLiteral("es"), QString(), QString()};
    case LocalePref::ko: return {QStringLiteral("ko"), QString(), QString()};
    }
    return devicePrimary;
}

} // namespace

QString fallbackTimeZone(const QString& languageCode, const QString& countryCode, const QString& scriptCode)
{
    const QString country = countryCode.trimmed().toUpper();
    // A known country settles it before the language is looked at: language "ja" with country "US"
    // gives America/Los_Angeles.
    if (const auto zone = countryZones().constFind(country); !country.isEmpty() && zone != countryZones().constEnd())
        return *zone;
    const QString language = languageCode.trimmed().toLower();
    // Must come before the table, where "zh" alone means Asia/Shanghai.
    if (language == u"zh" && scriptCode.trimmed().toLower() == u"hant") return QStringLiteral("Asia/Taipei");
    if (const auto zone = languageZones().constFind(language); !language.isEmpty() && zone != languageZones().constEnd())
        return *zone;
    // Reached when neither table matches, for example "fr" with no country.
    return QStringLiteral("Etc/UTC");
}

QString resolveDeviceTimeZoneFrom(LocalePref pref, const QString& systemZoneId, const AppLocale& devicePrimary)
{
    const QString trimmed = systemZoneId.trimmed();
    if (looksLikeIanaZone(trimmed)) return trimmed;
    const AppLocale language = languageLocaleOf(pref, devicePrimary);
    // With Japanese chosen on a device whose country is DE, the country decides and the result is
    // Europe/Berlin.
    return fallbackTimeZone(canonicalLanguageCode(language.languageCode),
                            canonicalCountryCode(devicePrimary.countryCode), language.scriptCode);
}

QString resolveDeviceTimeZone(LocalePref pref)
{
    const QList<AppLocale> device = systemLocales();
    // first() needs a non-empty list, so a default AppLocale stands in when the system reports no
    // locale.
    const AppLocale primary = device.isEmpty() ? AppLocale{} : device.first();
    return resolveDeviceTimeZoneFrom(pref, QString::fromUtf8(QTimeZone::systemTimeZoneId()), primary);
}
