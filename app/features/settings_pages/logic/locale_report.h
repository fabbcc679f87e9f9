#pragma once
// Tells the chat service the interface language the user chose, so it can address them in it.
// Best effort: the local change never waits for it, and a failure is only logged.
//
//   fireAndForget("settings.language", reportLocaleChange(scope, LocalePref::ja));

#include "app/core/providers/locale_provider.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

#include <functional>

// Sends the language tag as the account's "locale"; throws on failure.
using SendAccountLocale = std::function<Task<void>(QString languageTag)>;

// By default the profile repository's update with only the locale (a PATCH of "/users/me").
extern const Provider<SendAccountLocale> sendAccountLocaleProvider;

// The tag of the choice ("Follow system": the one resolved from the system's locales), sent
// through sendAccountLocaleProvider. Never fails.
Task<void> reportLocaleChange(ProviderContainer& scope, LocalePref choice);
