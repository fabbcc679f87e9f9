/*
 * Matches the text against one pattern, turns its groups into a date and a millisecond of the day,
 * then lets Qt resolve them as local time or, when a zone is present, subtracts the offset in UTC.
 */
#include "app/core/models/iso_time.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

std::optional<int64_t> parseIsoDateTimeMs(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"
        R"((?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)"
        R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto num = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toLongLong(); };

    const int year = static_cast<int>(num(1));
    if (year == 0) return std::nullopt; // QDate has no year 0
    // Counting on from 1 January makes large fields roll over: 2024-02-30 is 1 February plus 29
    // days, so 1 March.
    QDate date = QDate(year, 1, 1).addMonths(static_cast<int>(num(2)) - 1).addDays(num(3) - 1);
    if (!date.isValid()) return std::nullopt;

    // Cut, not rounded, to three digits: ".5" gives 500 and ".1239" gives 123.
    const QString fraction = m.captured(7).left(3).leftJustified(3, u'0');
    int64_t timeMs = num(4) * 3'600'000 + num(5) * 60'000 + num(6) * 1000 + fraction.toLongLong();
    // Whole days move into the date, so 25:00 becomes 01:00 of the next day.
    date = date.addDays(timeMs / 86'400'000);
    timeMs %= 86'400'000;

    const bool hasZone = !m.captured(8).isEmpty();
    if (!hasZone) {
        QDateTime local(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(timeMs)), Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local.toMSecsSinceEpoch();
    }
    int64_t offsetMs = 0;
    if (!m.captured(9).isEmpty()) {
        offsetMs = (num(10) * 60 + num(11)) * 60'000;
        if (m.captured(9) == u"-") offsetMs = -offsetMs;
    }
    QDateTime utc(date, QTime(0, 0), Qt::UTC);
    return utc.toMSecsSinceEpoch() + timeMs - offsetMs;
}
