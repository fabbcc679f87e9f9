/*
 * Turns phone prefixes from a fixed table or from the service's JSON into one list that can be
 * labelled, searched and used to pick a default. The notifier starts on the fixed table; its
 * refresh awaits DialCodeApi, publishes the answer as the new state and then stores it as JSON
 * text in the preferences. Choosing a default and filtering are plain functions over the list they
 * are given, so they behave the same for either source.
 */
#include "app/features/auth/data/dial_codes.h"

#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "platform/prefs/preference_store.h"

#include <stdexcept>

namespace {

DialCode dialEntry(const char* code, const char* dial)
{
    return DialCode{QString::fromLatin1(code), QString::fromLatin1(dial), {}};
}

// A region without a line here gives nullopt, and label() then falls back to the bare region code.
// An entry added to builtInDialCodes() therefore needs its line here as well.
std::optional<QString> builtInDialLabel(const AppLocalizations& l, const QString& code)
{
    if (code == u"CN") return l.dialCodeCN();
    if (code == u"HK") return l.dialCodeHK();
    if (code == u"MO") return l.dialCodeMO();
    if (code == u"TW") return l.dialCodeTW();
    if (code == u"SG") return l.dialCodeSG();
    if (code == u"JP") return l.dialCodeJP();
    if (code == u"KR") return l.dialCodeKR();
    if (code == u"US") return l.dialCodeUS();
    if (code == u"GB") return l.dialCodeGB();
    return std::nullopt;
}

} // namespace

DialCode DialCode::fromJson(const Json& j)
{
    if (!j.is_object()) throw std::invalid_argument("dial code is not an object");
    const Json* code = json::find(j, "code");
    const Json* dial = json::find(j, "dial");
    if (!code || !code->is_string() || !dial || !dial->is_string()) throw std::invalid_argument("dial code without code and dial");
    DialCode d{json::toQString(code->get<std::string>()), json::toQString(dial->get<std::string>()), {}};
    // Names are optional: a missing or non-object "names" leaves the map empty, and a language
    // whose value is not text is skipped without failing the entry.
    if (const Json* names = json::find(j, "names"); names && names->is_object()) {
        for (const auto& [lang, name] : names->items())
            if (name.is_string()) d.names.insert(QString::fromStdString(lang), json::toQString(name.get<std::string>()));
    }
    return d;
}

Json DialCode::toJson() const
{
    Json names = Json::object();
    // The local JSON object hides the member of the same name, hence the explicit this. The keys
    // written are the ones fromJson() reads, so an entry survives the round trip.
    for (auto it = this->names.begin(); it != this->names.end(); ++it) names[json::toStd(it.key())] = json::toStd(it.value());
    return Json{{"code", json::toStd(code)}, {"dial", json::toStd(dial)}, {"names", names}};
}

QString DialCode::label(const AppLocalizations& l10n, const QString& languageCode) const
{
    // QMap::value() gives an empty string for a missing key, so an absent name and a blank one
    // both fall through to the next source.
    if (const QString own = names.value(languageCode); !own.isEmpty()) return own;
    if (const QString en = names.value(QStringLiteral("en")); !en.isEmpty()) return en;
    if (std::optional<QString> builtIn = builtInDialLabel(l10n, code)) return *builtIn;
    return code;
}

const QList<DialCode>& builtInDialCodes()
{
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<DialCode> codes{dialEntry("CN", "+86"), dialEntry("HK", "+852"), dialEntry("MO", "+853"),
                                       dialEntry("TW", "+886"), dialEntry("SG", "+65"),  dialEntry("JP", "+81"),
                                       dialEntry("KR", "+82"),  dialEntry("US", "+1"),   dialEntry("GB", "+44")};
    return codes;
}

DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QList<AppLocale>& locales)
{
    if (codes.isEmpty()) return dialEntry("CN", "+86");
    // Locales are the outer loop, so their order outranks the list's. With regions FR then GB
    // against the built-in list, FR matches nothing and the result is GB with "+44".
    for (const AppLocale& locale : locales) {
        const QString region = canonicalCountryCode(locale.countryCode);
        if (region.isEmpty()) continue;
        for (const DialCode& d : codes)
            if (d.code.compare(region, Qt::CaseInsensitive) == 0) return d;
    }
    return codes.first();
}

QList<DialCode> filterDialCodes(const QList<DialCode>& codes, const QString& query,
                                const std::function<QString(const DialCode&)>& name)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return codes;
    QString digits = q;
    digits.remove(QLatin1Char('+'));
    QList<DialCode> kept;
    for (const DialCode& d : codes) {
        bool match = name(d).toLower().contains(q) || d.code.toLower().contains(q);
        // Both sides lose their plus sign, so "86" and "+86" each find "+86". A query of just "+"
        // leaves no digits, and since every string contains the empty string, the check keeps it
        // from matching every entry here.
        if (!match && !digits.isEmpty()) match = QString(d.dial).remove(QLatin1Char('+')).contains(digits);
        for (auto it = d.names.begin(); !match && it != d.names.end(); ++it) match = it.value().toLower().contains(q);
        if (match) kept << d;
    }
    return kept;
}

Task<QList<DialCode>> DialCodeApi::fetch()
{
    const Json envelope = co_await api_.get(QStringLiteral("/auth/sms/countries"));
    QList<DialCode> codes;
    const Json* data = json::find(envelope, "data");
    if (!data || !data->is_object()) co_return codes;
    const Json* countries = json::find(*data, "countries");
    if (!countries || !countries->is_array()) co_return codes;
    // Entries that are not objects are skipped, but an object without text "code" and "dial"
    // throws and fails the whole fetch.
    for (const Json& entry : *countries)
        if (entry.is_object()) codes << DialCode::fromJson(entry);
    co_return codes;
}

const Provider<std::shared_ptr<DialCodeApi>> dialCodeApiProvider{"dialCodeApi", [](Ref& ref) {
    std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    // DialCodeApi holds only a reference to the client, so the deleter captures the shared pointer
    // to keep the client alive until the object is gone.
    return std::shared_ptr<DialCodeApi>(new DialCodeApi(*api), [api](DialCodeApi* d) { delete d; });
}};

DialCodesNotifier::DialCodesNotifier(Ref&, std::shared_ptr<DialCodeApi> api)
    : StateNotifier(builtInDialCodes()), api_(std::move(api))
{
}

Task<void> DialCodesNotifier::refresh()
{
    // The coroutine keeps its own share of the api, so the object outlives the wait for the
    // answer.
    std::shared_ptr<DialCodeApi> api = api_;
    try {
        QList<DialCode> codes = co_await api->fetch();
        // The notifier may be unmounted during the wait, so this is checked before the state or
        // the cache is touched. An empty answer leaves both as they were.
        if (codes.isEmpty() || !mounted()) co_return;
        setState(codes);
        Json cache = Json::array();
        for (const DialCode& d : codes) cache.push_back(d.toJson());
        ref().read(preferenceStoreProvider)->setString(QString::fromLatin1(kDialCodesCacheKey), json::toQString(cache.dump()));
    } catch (...) {
        // The list stays as it was; the built-in entries still sign in.
    }
}

const NotifierProvider<DialCodesNotifier> dialCodesProvider{
    "dialCodes", [](Ref& ref) { return std::make_shared<DialCodesNotifier>(ref, ref.watch(dialCodeApiProvider)); }};
