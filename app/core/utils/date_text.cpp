/*
 * Words a time through the catalogue in two stages: below one hour by elapsed milliseconds, from
 * then on by how many local calendar days lie between that time and now. The month-and-day labels
 * read neither the clock nor the time zone; they take the date as the given value holds it.
 */
#include "app/core/utils/date_text.h"

#include "platform/time/clock.h"

#include <cstdint>

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 60 * kMinuteMs;

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, QChar(u'0'));
}

// "YYYY-MM-DD" with the year as a plain number, not localised.
QString isoDate(const QDate& date)
{
    return QString::number(date.year()) + "-" + twoDigits(date.month()) + "-" + twoDigits(date.day());
}

} // namespace

QString formatLastSeen(const QDateTime& time)
{
    const AppLocalizations& l10n = appL10n();
    const int64_t nowMs = Clock::current().nowMs();
    const int64_t timeMs = time.toMSecsSinceEpoch();
    const int64_t elapsed = nowMs - timeMs;
    // A time ahead of the clock gives a negative difference and lands here too.
    if (elapsed < kMinuteMs) return l10n.relativeJustNow();
    if (elapsed < kHourMs) return l10n.relativeMinutesAgo(static_cast<int>(elapsed / kMinuteMs));

    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs);
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).date();
    // Calendar days, not spans of 24 hours: 23:00 looked at from 01:00 is two hours old but counts
    // as 1.
    const int64_t days = local.date().daysTo(today);
    if (days == 0) return l10n.relativeTodayAt(twoDigits(local.time().hour()) + ":" + twoDigits(local.time().minute()));
    if (days == 1) return l10n.relativeYesterday();
    if (days >= 2 && days <= 6) return l10n.relativeDaysAgo(static_cast<int>(days));
    return isoDate(local.date());
}

QString formatMonthDay(const AppLocalizations& l10n, const QDateTime& time)
{
    const QDate date = time.date();
    return l10n.commonMonthDay(QString::number(date.month()), date.day());
}

QString formatMonthDayAtClock(const AppLocalizations& l10n, const QDateTime& time, const QString& clock)
{
    const QDate date = time.date();
    return l10n.msgMonthDayAt(QString::number(date.month()), date.day(), clock);
}
