#pragma once
// The user's language choice, the locale it stands for, and how the device's language and the
// account's language are reconciled at sign-in.

#include "app/l10n/app_locale.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

class PreferenceStore;

enum class LocalePref { system, zh, zhHant, en, ja, es, ko };

namespace locale_pref {
// "zh-Hant" for zhHant, otherwise the value's name.
QString key(LocalePref pref);
// Unknown texts, null and "system" give system; "zh_Hant" is accepted for zhHant.
LocalePref fromKey(const std::optional<QString>& key);
// "LocalePref." and the value's name, for diagnostics.
QString debugName(LocalePref pref);
// The locale of a choice other than system.
AppLocale localeOf(LocalePref pref);
} // namespace locale_pref

inline constexpr const char* kLocalePrefKey = "locale_pref";

class LocaleNotifier : public StateNotifier<LocalePref> {
public:
    explicit LocaleNotifier(Ref& ref, LocalePref initial = LocalePref::system);

    static LocalePref readInitial(const PreferenceStore& prefs);
    // Stores the key only when the choice changes.
    Task<void> setLocale(LocalePref pref);

private:
    std::shared_ptr<PreferenceStore> prefs_;
};

extern const NotifierProvider<LocaleNotifier> localeProvider;

// The operating system's preferred locales, first preferred first.
QList<AppLocale> systemLocales();
// system: resolved from the given device list; else the choice's own locale.
AppLocale appLocaleFor(LocalePref pref, const QList<AppLocale>& deviceLocales);
// "zh", "zh-Hant", "en", "ja", "es" or "ko".
QString effectiveLanguageFor(LocalePref pref, const QList<AppLocale>& deviceLocales);

struct KeepLocal {
    bool operator==(const KeepLocal&) const = default;
};
struct PushLocal {
    QString languageTag;
    bool operator==(const PushLocal&) const = default;
};
struct ApplyRemote {
    LocalePref pref;
    bool operator==(const ApplyRemote&) const = default;
};
using LocaleSyncDecision = std::variant<KeepLocal, PushLocal, ApplyRemote>;

// "zh", "zh-hant", "en", "ja", "es", "ko", or none for anything else.
std::optional<QString> normalizeLanguageTag(const QString& tag);
LocaleSyncDecision decideLocaleSync(const QString& deviceTag, const std::optional<QString>& accountLocale);
