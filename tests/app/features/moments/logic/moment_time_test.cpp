// The card's time label: elapsed minutes and hours below a day, then calendar days in the
// viewer's time zone, then month and day.
#include "app/features/moments/logic/moment_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

int64_t at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

struct TimeCase {
    const char* what;
    int64_t createdAt;
    const char* zone;
    const char* label;
};

} // namespace

TEST(MomentTimeTest, LabelsFollowElapsedTimeBelowADayAndCalendarDaysAfter)
{
    const int64_t now = at("2026-01-12T10:00:00Z"); // a Monday morning
    const int64_t minute = 60'000;
    const int64_t hour = 60 * minute;
    const TimeCase cases[] = {
        {"unknown time", 0, "UTC", ""},
        {"59 seconds", now - 59'000, "UTC", "Just now"},
        {"in the future", now + 5 * minute, "UTC", "Just now"},
        {"1 minute", now - minute, "UTC", "1 minute ago"},
        {"59 minutes", now - 59 * minute, "UTC", "59 minutes ago"},
        {"60 minutes", now - 60 * minute, "UTC", "1 hour ago"},
        {"23 h 59 min", now - 23 * hour - 59 * minute, "UTC", "23 hours ago"},
        {"yesterday morning, 25 h", now - 25 * hour, "UTC", "Yesterday"},
        {"the evening before yesterday, 35 h", at("2026-01-10T23:00:00Z"), "UTC", "2 days ago"},
        {"47 h: two calendar days", now - 47 * hour, "UTC", "2 days ago"},
        {"6 days", now - 6 * 24 * hour, "UTC", "6 days ago"},
        {"6 days 23 h: seven calendar days", now - 6 * 24 * hour - 23 * hour, "UTC", "Jan 5"},
        {"7 days", now - 7 * 24 * hour, "UTC", "Jan 5"},
        // 23:30 on the 11th in Tokyo, seen at 01:00 on the 13th there: two days, though one in UTC.
        {"days counted in the viewer's zone", at("2026-01-11T14:30:00Z"), "Asia/Tokyo", "2 days ago"},
    };
    for (const TimeCase& c : cases) {
        const int64_t seenAt = QString::fromLatin1(c.zone) == "Asia/Tokyo" ? at("2026-01-12T16:00:00Z") : now;
        EXPECT_EQ(formatMomentTimeAt(appL10n(), c.createdAt, seenAt, QTimeZone(c.zone)), QString::fromUtf8(c.label)) << c.what;
    }
}
