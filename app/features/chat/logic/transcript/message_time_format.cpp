/*
 * Converts epoch milliseconds to local dates, so the same-day test and the label both follow the
 * computer's time zone; 0 means no time in either.
 */
#include "app/features/chat/logic/transcript/message_time_format.h"

#include "app/l10n/app_localizations.h"
#include "platform/time/clock.h"

#include <QDateTime>

bool isSameLocalDay(int64_t aMs, int64_t bMs)
{
    if (aMs == 0 || bMs == 0) return false;
    return QDateTime::fromMSecsSinceEpoch(aMs).date() == QDateTime::fromMSecsSinceEpoch(bMs).date();
}

QString formatMessageTimestamp(int64_t ms) { return formatMessageTimestamp(ms, Clock::current().nowMs()); }

QString formatMessageTimestamp(int64_t ms, int64_t nowMs)
{
    if (ms == 0) return QString();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const QString time = local.time().toString(QStringLiteral("HH:mm"));
    // Calendar days, not 24-hour spans: a daylight-saving change leaves a 23- or 25-hour day.
    const qint64 days = local.date().daysTo(QDateTime::fromMSecsSinceEpoch(nowMs).date());
    const AppLocalizations& l10n = appL10n();
    if (days == 0) return time;
    // 23:50 seen at 00:10 is already yesterday, though only 20 minutes have passed.
    if (days == 1) return l10n.msgYesterdayAt(time);
    // Also reached when ms falls on a later day than nowMs, as days is then negative.
    return l10n.msgMonthDayAt(QString::number(local.date().month()), local.date().day(), time);
}
