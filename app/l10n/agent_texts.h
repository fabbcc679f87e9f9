#pragma once
// Texts that the agent features compose from several catalogue keys: durations, countdowns,
// activity labels and permission receipts. Kept next to the catalogue so every caller words a
// duration the same way.

#include "app/l10n/app_localizations.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace l10n {

// A limit or running time: whole minutes as minutes, under a minute as seconds, otherwise
// minutes and the remaining seconds (600 → "10 min", 45 → "45s", 90 → "1m 30s").
QString durationText(const AppLocalizations& l, int64_t seconds);

// How long an activity-log command has run: hours and minutes from an hour on, minutes and
// seconds from a minute on, seconds below; a negative span (a clock step) counts as zero.
QString activityElapsedText(const AppLocalizations& l, int64_t seconds);

// An ask card's time left: whole hours (rounded up) from one hour on, whole minutes (rounded up,
// 1 to 59) from two minutes on, seconds below that.
QString askCountdownText(const AppLocalizations& l, int64_t secondsLeft);

// A stop of the group activity slider: no delay is "@ only", 1 second real-time, then hours,
// minutes or seconds by what the delay divides into.
QString governanceActivityLabel(const AppLocalizations& l, std::optional<int> delaySeconds);

// The label of a permission operation; a name without a label of its own is shown as it came.
QString permissionOperationLabel(const AppLocalizations& l, const QString& operation);

// The one-line receipt of a decided permission request, or nothing for an outcome the receipt
// does not know (and for a missing outcome or operation).
std::optional<QString> permissionReceiptText(const AppLocalizations& l, const QString& outcome,
                                             const QString& operationLabel);

} // namespace l10n
