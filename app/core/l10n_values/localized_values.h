#pragma once
// Picking the best language of a value the service sends in several languages, and turning a
// failure into one localised sentence for the user.

#include "app/core/network/api_exception.h"
#include "app/l10n/app_localizations.h"
#include "platform/json/json.h"

#include <QStringList>

#include <exception>
#include <optional>

// Tags compared exactly; the tag's own chain, then zh, zh-Hant, en, ja, es, ko, then any value.
std::optional<QString> resolveLocalizedText(const Json* map, const QString& tag);
// The same search for lists of texts, each cleaned of blanks; empty when nothing fits.
const QStringList& emptyLocalizedList();
QStringList resolveLocalizedList(const Json* map, const QString& tag);

// The catalogue's text for the service code, or null when it has none.
std::optional<QString> localizedApiError(const AppLocalizations& l10n, const ApiException& e);
// data["retry_after_seconds"] as whole seconds of at least 1.
std::optional<int> retryAfterSeconds(const ApiException& e);
// Never empty: service errors, transport failures, then the generic sentence.
QString humanError(const std::exception_ptr& error);
QString humanError(const std::exception& error);
