/*
 * Maps the language choice between its stored key, its locale and the tags exchanged with the
 * account. LocaleNotifier holds the choice and writes it to the preference store, while the free
 * functions work from their arguments, apart from systemLocales, which asks Qt. At sign-in,
 * decideLocaleSync compares both sides in normalized form and returns a decision for the caller to
 * carry out; it changes nothing itself.
 */
#include "app/core/providers/locale_provider.h"

#include "app/core/providers/platform_providers.h"
#include "platform/prefs/preference_store.h"

#include <QLocale>

namespace locale_pref {

QString key(LocalePref pref)
{
    switch (pref) {
    case LocalePref::system: return QStringLiteral("system");
    case LocalePref::zh: return QStringLiteral("zh");
    case LocalePref::zhHant: return QStringLiteral("zh-Hant");
    case LocalePref::en: return QStringLiteral("en");
    case LocalePref::ja: return QStringLiteral("ja");
    case LocalePref::es: return QStringLiteral("es");
    case LocalePref::ko: return QStringLiteral("ko");
    }
    return QStringLiteral("system");
}

// Matching is case-sensitive: the lowercase "zh-hant" that normalizeLanguageTag produces would end
// up as system here.
LocalePref fromKey(const std::optional<QString>& key)
{
    if (!key) return LocalePref::system;
    if (*key == u"zh") return LocalePref::zh;
    if (*key == u"zh-Hant" || *key == u"zh_Hant") return LocalePref::zhHant;
    if (*key == u"en") return LocalePref::en;
    if (*key == u"ja") return LocalePref::ja;
    if (*key == u"es") return LocalePref::es;
    if (*key == u"ko") return LocalePref::ko;
    return LocalePref::system;
}

// The stored key has a hyphen in "zh-Hant", so that value is spelled out to match its enumerator.
QString debugName(LocalePref pref)
{
    return QStringLiteral("LocalePref.") + (pref == LocalePref::zhHant ? QStringLiteral("zhHant") : key(pref));
}

// Traditional Chinese needs its script in a field of its own; the default branch would put all of
// "zh-Hant" into the language. For system the result is plain English, whatever the device uses.
AppLocale localeOf(LocalePref pref)
{
    switch (pref) {
    case LocalePref::zhHant: return AppLocale{QStringLiteral("zh"), QStringLiteral("Hant"), QString()};
    case LocalePref::system: return AppLocale{QStringLiteral("en"), QString(), QString()};
    default: return AppLocale{key(pref), QString(), QString()};
    }
}

} // namespace locale_pref

// The initial choice is taken as given; the store is not read here, so a saved choice has to be
// passed in from readInitial.
LocaleNotifier::LocaleNotifier(Ref& ref, LocalePref initial)
    : StateNotifier(initial), prefs_(ref.read(preferenceStoreProvider))
{
}

// An unreadable store counts as no choice, so startup goes on with the system language.
LocalePref LocaleNotifier::readInitial(const PreferenceStore& prefs)
{
    try {
        return locale_pref::fromKey(prefs.getString(QString::fromLatin1(kLocalePrefKey)));
    } catch (const PreferenceStoreError&) {
        return LocalePref::system;
    }
}

Task<void> LocaleNotifier::setLocale(LocalePref pref)
{
    if (pref == state()) co_return;
    // The state changes before the write, so listeners don't depend on the store, and an exception
    // from it leaves the new choice in effect.
    setState(pref);
    prefs_->setString(QString::fromLatin1(kLocalePrefKey), locale_pref::key(pref));
}

const NotifierProvider<LocaleNotifier> localeProvider{"locale"};

QList<AppLocale> systemLocales()
{
    QList<AppLocale> out;
    for (const QString& tag : QLocale::system().uiLanguages()) out.push_back(AppLocale::fromTag(tag));
    return out;
}

AppLocale appLocaleFor(LocalePref pref, const QList<AppLocale>& deviceLocales)
{
    // System has to be handled before localeOf, which would answer English without looking at the
    // device list.
    if (pref == LocalePref::system) return resolveFromDeviceLocales(deviceLocales);
    return resolveAppLocale(locale_pref::localeOf(pref));
}

QString effectiveLanguageFor(LocalePref pref, const QList<AppLocale>& deviceLocales)
{
    return appLocaleFor(pref, deviceLocales).toLanguageTag();
}

// Case and separator don't matter: "zh_TW" becomes "zh-tw" and gives "zh-hant", "zh-Hans-CN" gives
// "zh", "en-US" gives "en", and "fr" or a tag of separators alone gives none.
std::optional<QString> normalizeLanguageTag(const QString& tag)
{
    const QStringList parts = tag.toLower().replace(u'_', u'-').split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const QString& first = parts.front();
    if (first == u"zh") {
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString& p = parts[i];
            if (p == u"hant" || p == u"tw" || p == u"hk" || p == u"mo") return QStringLiteral("zh-hant");
        }
        return QStringLiteral("zh");
    }
    if (first == u"en" || first == u"ja" || first == u"es" || first == u"ko") return first;
    return std::nullopt;
}

// An account without a language receives the device's tag unchanged; one with an unsupported
// language, such as "fr", changes nothing. Device "zh-Hant" and account "zh_TW" both normalize to
// "zh-hant", so the local choice stays. Device "en-US" with account "ja" applies ja, and an
// unsupported device tag also yields to a supported account language.
LocaleSyncDecision decideLocaleSync(const QString& deviceTag, const std::optional<QString>& accountLocale)
{
    if (!accountLocale || accountLocale->isEmpty()) return PushLocal{deviceTag};
    const std::optional<QString> account = normalizeLanguageTag(*accountLocale);
    if (!account) return KeepLocal{};
    if (normalizeLanguageTag(deviceTag) == account) return KeepLocal{};
    if (*account == u"zh-hant") return ApplyRemote{LocalePref::zhHant};
    return ApplyRemote{locale_pref::fromKey(*account)};
}
