/*
 * Parses locale tags, maps them onto the fixed list of supported locales and keeps the one in use.
 * Whatever comes in is resolved to an entry of that list, with English as the fallback, and the
 * active locale is stored as an index into it. A switch changes the index first and then calls the
 * registered listeners. The index is atomic, but the listener map has no lock, so adding, removing
 * and switching belong on one thread.
 */
#include "app/l10n/app_locale.h"

#include <QHash>

#include <atomic>
#include <map>

namespace {

// Replaced language codes with their present ones, such as "iw" to "he". The table is built on
// first use, and a code not in it is passed through by canonicalLanguageCode().
const QHash<QString, QString>& deprecatedLanguages()
{
    static const QHash<QString, QString> table = {
        {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
        {"aam", "aas"}, {"adp", "dz"}, {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
        {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
        {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
        {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
        {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
        {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
        {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
        {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
        {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
        {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
        {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
        {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
        {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
        {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
        {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
    };
    return table;
}

const QHash<QString, QString>& legacyCountries()
{
    static const QHash<QString, QString> table = {
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    return table;
}

// Accepts ASCII letters only. Like isDigits() below, it is false for an empty string.
bool isAlpha(QStringView s)
{
    for (QChar c : s) {
        if (!(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z'))
            return false;
    }
    return !s.isEmpty();
}

bool isDigits(QStringView s)
{
    for (QChar c : s) {
        if (!c.isDigit())
            return false;
    }
    return !s.isEmpty();
}

QString joined(const AppLocale& l, QChar separator)
{
    // Empty parts add no separator: "zh" with the script "Hant" and no country gives "zh_Hant".
    QString out = l.languageCode;
    if (!l.scriptCode.isEmpty())
        out += separator + l.scriptCode;
    if (!l.countryCode.isEmpty())
        out += separator + l.countryCode;
    return out;
}

// This and the two helpers below depend on positions in supportedAppLocales(); moving entries
// there means changing these numbers too.
const AppLocale& english() { return supportedAppLocales().at(0); }

const AppLocale& chinese() { return supportedAppLocales().at(4); }

const AppLocale& traditionalChinese() { return supportedAppLocales().at(5); }

// An index into supportedAppLocales(), starting at English.
std::atomic<int> activeIndex{0};

struct Listeners {
    // Ids only go up, so the id of a removed listener is not given out again, and the map's order
    // is the order of adding.
    int nextId = 1;
    std::map<int, ActiveLocaleListener> byId;
};

Listeners& listeners()
{
    // Created on first use, so listeners may be added while other static objects are still being
    // set up.
    static Listeners l;
    return l;
}

} // namespace

// Splits a tag into its codes without changing their case: "zh_Hant_TW.UTF-8" is cut at the dot,
// its underscores become hyphens, and the parts are language "zh", script "Hant" and country "TW".
AppLocale AppLocale::fromTag(QStringView tag)
{
    // POSIX forms carry an encoding or modifier after the locale proper.
    for (QChar end : {u'.', u'@'}) {
        const qsizetype cut = tag.indexOf(end);
        if (cut >= 0)
            tag = tag.left(cut);
    }
    QString normalised = tag.toString();
    normalised.replace(u'_', u'-');
    const QStringList parts = normalised.split(u'-');

    AppLocale locale;
    // Splitting an empty string still gives one empty part, so at(0) is valid.
    locale.languageCode = parts.at(0);
    qsizetype i = 1;
    // The index moves on only when a script was found; otherwise the same part is tried as the
    // country. In "pt-BR" the second part is no script and becomes the country.
    if (i < parts.size() && parts[i].size() == 4 && isAlpha(parts[i]))
        locale.scriptCode = parts[i++];
    // Two letters or three digits, as in "es-419". Only this one part is looked at, so in
    // "ca-valencia-ES" the country stays empty.
    if (i < parts.size() && ((parts[i].size() == 2 && isAlpha(parts[i])) ||
                             (parts[i].size() == 3 && isDigits(parts[i]))))
        locale.countryCode = parts[i];
    return locale;
}

QString AppLocale::toString() const { return joined(*this, u'_'); }

QString AppLocale::toLanguageTag() const { return joined(*this, u'-'); }

const QList<AppLocale>& supportedAppLocales()
{
    static const QList<AppLocale> list = {
        {"en", {}, {}}, {"es", {}, {}}, {"ja", {}, {}}, {"ko", {}, {}}, {"zh", {}, {}}, {"zh", "Hant", {}},
    };
    return list;
}

QString canonicalLanguageCode(const QString& code)
{
    return deprecatedLanguages().value(code, code);
}

QString canonicalCountryCode(const QString& code)
{
    return legacyCountries().value(code, code);
}

// Returns an entry of the supported list in every case, which setActiveAppLocale() relies on to
// find its index. Apart from Chinese only the language counts: "es-MX" gives Spanish, and "fr"
// falls back to English.
AppLocale resolveAppLocale(const std::optional<AppLocale>& locale)
{
    if (!locale)
        return english();
    const QString language = canonicalLanguageCode(locale->languageCode).toLower();
    if (language == u"zh") {
        const QString script = locale->scriptCode.toLower();
        const QString region = canonicalCountryCode(locale->countryCode).toLower();
        const bool traditionalRegion = region == u"tw" || region == u"hk" || region == u"mo";
        // The script outweighs the region: "zh-TW" is traditional, but "zh-Hans-TW" is simplified.
        // With neither a script nor one of the three regions, Chinese is simplified.
        if (script == u"hant" || (script != u"hans" && traditionalRegion))
            return traditionalChinese();
        return chinese();
    }
    for (const AppLocale& supported : supportedAppLocales()) {
        if (supported.scriptCode.isEmpty() && supported.languageCode == language)
            return supported;
    }
    return english();
}

// Takes the first locale in the list that is supported. For "fr", "ja", "en" the French one is
// passed over and Japanese is returned.
AppLocale resolveFromDeviceLocales(const std::optional<QList<AppLocale>>& locales)
{
    if (!locales)
        return english();
    for (const AppLocale& locale : *locales) {
        // English asked for by name has to be told apart from the fallback, which has the same
        // value. Without this test "en", "ja" would give Japanese.
        if (canonicalLanguageCode(locale.languageCode).toLower() == u"en")
            return english();
        AppLocale resolved = resolveAppLocale(locale);
        if (resolved != english())
            return resolved;
    }
    return english();
}

QString intlLocaleFor(const AppLocale& locale)
{
    // Only traditional Chinese is named by region, and with an underscore; the other locales keep
    // their hyphenated tag.
    if (locale.languageCode == u"zh" && locale.scriptCode == u"Hant")
        return QStringLiteral("zh_TW");
    return locale.toLanguageTag();
}

const AppLocale& activeAppLocale()
{
    return supportedAppLocales().at(activeIndex.load(std::memory_order_acquire));
}

void setActiveAppLocale(const AppLocale& locale)
{
    const int index = static_cast<int>(supportedAppLocales().indexOf(resolveAppLocale(locale)));
    // The exchange stores the new index and returns the old one in a single step; choosing the
    // locale already in use calls no listener.
    if (activeIndex.exchange(index, std::memory_order_acq_rel) == index)
        return;
    // A listener may add or remove listeners; call a snapshot.
    const std::map<int, ActiveLocaleListener> snapshot = listeners().byId;
    // Listeners run after the switch, so activeAppLocale() already gives the new value. Because of
    // the snapshot, a listener added during the round is not called in it, and one removed during
    // the round still is.
    for (const auto& [id, listener] : snapshot)
        listener(activeAppLocale());
}

int addActiveLocaleListener(ActiveLocaleListener listener)
{
    Listeners& l = listeners();
    const int id = l.nextId++;
    l.byId.emplace(id, std::move(listener));
    return id;
}

void removeActiveLocaleListener(int id)
{
    // An id that is not registered is ignored.
    listeners().byId.erase(id);
}
