#pragma once
// Country and region dialling prefixes for phone sign-in: the record and its label, the nine
// built-in entries the list starts from, the service's list that replaces them, the default
// for the user's locales, and the picker's search.
//
//   QList<DialCode> codes = scope.read(dialCodesProvider);
//   DialCode d = resolveDefaultDialCode(codes, systemLocales());

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/state/state.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class AppLocalizations;
struct AppLocale;
class ApiClient;

struct DialCode {
    QString code; // region, "CN"
    QString dial; // with its plus sign, "+86"
    QMap<QString, QString> names; // language code -> name, from the service

    // Throws std::invalid_argument without text "code" and "dial".
    static DialCode fromJson(const Json& j);
    Json toJson() const;
    // The service's name for the language, else its English name, else the built-in label of
    // the region, else the region code.
    QString label(const AppLocalizations& l10n, const QString& languageCode) const;

    bool operator==(const DialCode&) const = default;
};

const QList<DialCode>& builtInDialCodes();

// The first entry whose region is a locale's country (case-insensitive), in locale order; else
// the first entry; "CN" / "+86" for an empty list.
DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QList<AppLocale>& locales);

// The codes whose name, region, digits or service names contain the trimmed query.
QList<DialCode> filterDialCodes(const QList<DialCode>& codes, const QString& query,
                                const std::function<QString(const DialCode&)>& name);

class DialCodeApi {
public:
    explicit DialCodeApi(ApiClient& api) : api_(api) {}
    // The service's list in its order; empty when it carries none. Fails on a malformed entry.
    Task<QList<DialCode>> fetch();

private:
    ApiClient& api_;
};

extern const Provider<std::shared_ptr<DialCodeApi>> dialCodeApiProvider;

// The list the phone page offers: built in until the service's list arrives.
class DialCodesNotifier : public StateNotifier<QList<DialCode>> {
public:
    DialCodesNotifier(Ref& ref, std::shared_ptr<DialCodeApi> api);
    // Never fails outward; an empty or failed answer keeps the current list.
    Task<void> refresh();

private:
    std::shared_ptr<DialCodeApi> api_;
};

extern const NotifierProvider<DialCodesNotifier> dialCodesProvider;

// The preference holding the last list the service gave, as JSON.
inline constexpr const char* kDialCodesCacheKey = "dial_codes_cache";
