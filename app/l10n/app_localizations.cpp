/*
 * Picks the shared catalogue object for a locale and throws UnsupportedLocaleError when the
 * language has none. appL10n feeds the active locale into the same lookup on each call, so a
 * change of locale shows from the next call on.
 */
#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_variants.h"

namespace {

QString unsupportedMessage(const AppLocale& locale)
{
    return QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                          "This is likely a fault in the generation of the catalogue: no catalogue "
                          "was generated for this language.")
        .arg(locale.toString());
}

} // namespace

bool AppLocalizations::isSupported(const AppLocale& locale)
{
    const QString& language = locale.languageCode;
    return language == u"en" || language == u"es" || language == u"ja" || language == u"ko" ||
           language == u"zh";
}

UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale& locale)
    : std::runtime_error(unsupportedMessage(locale).toStdString()), message_(unsupportedMessage(locale))
{
}

const AppLocalizations& lookupAppLocalizations(const AppLocale& locale)
{
    // Built once, on the first lookup, and alive until the process exits, so references handed out
    // earlier stay valid after the active locale changes.
    static const AppLocalizationsEn en;
    static const AppLocalizationsEs es;
    static const AppLocalizationsJa ja;
    static const AppLocalizationsKo ko;
    static const AppLocalizationsZh zh;
    static const AppLocalizationsZhHant zhHant;

    const QString language = canonicalLanguageCode(locale.languageCode);
    // Has to precede the plain zh test, which would match too: zh_Hant_TW gives zhHant, while
    // zh_TW without a script falls through to zh.
    if (language == u"zh" && locale.scriptCode == u"Hant")
        return zhHant;
    if (language == u"en")
        return en;
    if (language == u"es")
        return es;
    if (language == u"ja")
        return ja;
    if (language == u"ko")
        return ko;
    if (language == u"zh")
        return zh;
    throw UnsupportedLocaleError(locale);
}

const AppLocalizations& appL10n()
{
    return lookupAppLocalizations(activeAppLocale());
}
