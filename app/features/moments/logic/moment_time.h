#pragma once
// How long ago a moment was posted, as its card labels it: minutes and hours by elapsed time,
// then calendar days in local time ("Yesterday" is the day before today, not 24 to 47 hours).
//
//   label->setText(formatMomentTime(moment.createdAt));  // "Just now", "3 hours ago", "Jan 5"

#include "app/l10n/app_localizations.h"

#include <QString>
#include <QTimeZone>

#include <cstdint>

// Against Clock::current() in the system's time zone, with the active locale's catalogue.
QString formatMomentTime(int64_t createdAtMs);
QString formatMomentTimeAt(const AppLocalizations& l10n, int64_t createdAtMs, int64_t nowMs, const QTimeZone& zone);
