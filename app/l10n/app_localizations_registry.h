#pragma once
// Every catalogue key with its declared arguments and a generic way to call it, so that checks can
// walk all keys of all languages. Linked only where needed (target l10n_registry).

#include "app/l10n/app_localizations.h"

#include <QVariantList>

#include <vector>

namespace l10n {

enum class ArgType { Integer, Text };

struct ArgSpec {
    const char* name;
    ArgType type;
    bool unused; // declared for the caller's sake; no text shows it
};

struct KeyEntry {
    const char* key;
    std::vector<ArgSpec> args;
    QString (*render)(const AppLocalizations& catalogue, const QVariantList& args);
};

// In declaration order.
const std::vector<KeyEntry>& keyRegistry();

} // namespace l10n
