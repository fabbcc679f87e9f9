/*
 * Picks the label by elapsed time below 24 hours and by calendar date in the given zone from there
 * on.
 */
#include "app/features/moments/logic/moment_time.h"

#include "app/core/utils/date_text.h"
#include "platform/time/clock.h"

#include <QDateTime>

QString formatMomentTime(int64_t createdAtMs)
{
    return formatMomentTimeAt(appL10n(), createdAtMs, Clock::current().nowMs(), QTimeZone::systemTimeZone());
}

QString formatMomentTimeAt(const AppLocalizations& l10n, int64_t createdAtMs, int64_t nowMs, const QTimeZone& zone)
{
    // Zero stands for no time and gives an empty text.
    if (createdAtMs == 0) return {};
    const int64_t elapsedMs = nowMs - createdAtMs;
    const int64_t minutes = elapsedMs / 60'000;
    // A time ahead of the clock gives a negative or zero value and also reads as just now.
    if (minutes < 1) return l10n.relativeJustNow();
    if (minutes < 60) return l10n.relativeMinutesAgo(static_cast<int>(minutes));
    const int64_t hours = elapsedMs / 3'600'000;
    if (hours < 24) return l10n.momentHoursAgo(static_cast<int>(hours));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(createdAtMs, zone);
    // From a day on, calendar days: the evening before yesterday is two days ago this morning.
    const int64_t days = at.date().daysTo(QDateTime::fromMSecsSinceEpoch(nowMs, zone).date());
    // Zero days is possible after 24 hours, on a day that a clock change makes 25 hours long.
    if (days <= 1) return l10n.relativeYesterday();
    if (days < 7) return l10n.relativeDaysAgo(static_cast<int>(days));
    return formatMonthDay(l10n, at);
}
