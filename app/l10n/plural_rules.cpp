/*
 * Maps a count to a plural category by asking ICU for the locale's keyword and translating that
 * into the enum.
 */
#include "app/l10n/plural_rules.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <string>

namespace l10n {

PluralRules::PluralRules(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    rules_.reset(icu::PluralRules::forLocale(icu::Locale(locale), status));
    // Throwing here guarantees that categoryOf can use rules_ without a null check.
    if (U_FAILURE(status) || !rules_)
        throw std::runtime_error(std::string("no plural rules for locale ") + locale);
}

// Defined here because the header only forward-declares the ICU class, and unique_ptr needs the
// complete type to delete it.
PluralRules::~PluralRules() = default;

PluralCategory PluralRules::categoryOf(int64_t count) const
{
    // ICU reads the absolute value; negative counts take the "other" form here.
    if (count < 0)
        return PluralCategory::Other;
    const icu::UnicodeString keyword = rules_->select(static_cast<double>(count));
    if (keyword == u"zero")
        return PluralCategory::Zero;
    if (keyword == u"one")
        return PluralCategory::One;
    if (keyword == u"two")
        return PluralCategory::Two;
    if (keyword == u"few")
        return PluralCategory::Few;
    if (keyword == u"many")
        return PluralCategory::Many;
    // Takes "other" and any keyword not matched above.
    return PluralCategory::Other;
}

} // namespace l10n
