#pragma once
// Short date labels: the relative last-seen text and month-and-day labels, worded by the
// catalogue.
//
//   label->setText(formatLastSeen(presence.lastSeenAt));     // "5 minutes ago", "Yesterday", "2026-03-01"
//   formatMonthDayAtClock(appL10n(), sentAt, "09:30");

#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QString>

// Relative to Clock::current(), in local time, with the active locale's catalogue.
QString formatLastSeen(const QDateTime& time);

// Month (number, no leading zero) and day of the date-time's own calendar date.
QString formatMonthDay(const AppLocalizations& l10n, const QDateTime& time);
QString formatMonthDayAtClock(const AppLocalizations& l10n, const QDateTime& time, const QString& clock);
