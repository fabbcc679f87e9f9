#pragma once
// Localised lines of system messages (group events, encrypted notices, recall notice,
// permission results, server texts in several languages). Metadata values of the wrong type
// never throw: they count as missing.

#include "app/l10n/app_localizations.h"
#include "platform/json/json.h"

#include <optional>

enum class PermissionReceiptOutcome { allowed, denied, failed, expired, autoAllowed, autoDenied };

// The 15 kinds this client renders itself.
bool isKnownSystemKind(const QString& kind);

// Null when "kind" is not text or the kind has no line of its own.
std::optional<QString> systemMessageLine(const AppLocalizations& l10n, const Json* metadata);
// The server's "text_i18n" in the active locale's best language, else chatSystemUnsupported.
QString resolveSystemText(const Json* metadata);
QString permissionReceiptLine(const AppLocalizations& l10n, PermissionReceiptOutcome outcome, const QString& label);
QString operationLabel(const AppLocalizations& l10n, const QString& operation);
std::optional<PermissionReceiptOutcome> normalizePermissionOutcome(const QString& outcome);
QString encryptedNoticeLine(const AppLocalizations& l10n, const QString& kind);
