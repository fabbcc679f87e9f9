#pragma once
// Plural categories of a language, from ICU's rules. A text without a form for the category falls
// back to its "other" form; that choice is made by the generated catalogue code.

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>

U_NAMESPACE_BEGIN
class PluralRules;
U_NAMESPACE_END

namespace l10n {

enum class PluralCategory { Zero, One, Two, Few, Many, Other };

class PluralRules {
public:
    explicit PluralRules(const char* locale);
    ~PluralRules();
    PluralRules(const PluralRules&) = delete;
    PluralRules& operator=(const PluralRules&) = delete;

    PluralCategory categoryOf(int64_t count) const;

private:
    std::unique_ptr<icu::PluralRules> rules_;
};

inline PluralCategory pluralCategory(const PluralRules& rules, int64_t count)
{
    return rules.categoryOf(count);
}

} // namespace l10n
