/*
 * Checks the wording of "last seen" times and month-day labels against a virtual clock and a fixed
 * time zone. The fixture sets the zone for the whole suite and puts the old one back afterwards.
 * Each "last seen" test sets the current moment with seenAt() before formatting, since the result
 * depends on the distance to it and on local calendar days. Expected texts come from the same
 * localizations the formatter uses.
 */
#include "app/core/utils/date_text.h"

#include "platform/time/virtual_clock.h"
#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// A fixed zone eight hours east of UTC, so local midnight is not UTC midnight.
class LocalTimeZone : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset variable is kept apart from an empty one so that it can be unset again.
        const char* tz = std::getenv("TZ");
        previous_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // POSIX reverses the sign: "UTC-8" names a zone eight hours ahead of UTC. tzset() makes
        // the C library read the new value.
        setenv("TZ", "UTC-8", 1);
        tzset();
    }
    static void TearDownTestSuite()
    {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    static QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
    }

    void seenAt(const QDateTime& now) { clock.setNow(now.toMSecsSinceEpoch()); }

    VirtualClock clock;
    // Built from clock, so it must be declared after it; members are destroyed in reverse order,
    // which ends the override before the clock goes.
    ScopedClock use{clock};
    const AppLocalizations& l10n = appL10n();

private:
    static inline std::optional<std::string> previous_;
};

TEST_F(LocalTimeZone, ZoneIsInForce)
{
    // Ten past midnight on the 10th is 16:10 UTC on the 9th.
    EXPECT_EQ(local(2026, 3, 10, 0, 10).toUTC().time(), QTime(16, 10));
}

TEST_F(LocalTimeZone, LastSeenWithinTheHour)
{
    seenAt(local(2026, 3, 10, 0, 10));
    EXPECT_EQ(formatLastSeen(local(2026, 3, 10, 0, 10, 30)), l10n.relativeJustNow()); // in the future
    // 59 seconds still count as just now; the full 60 in the next line make one minute.
    EXPECT_EQ(formatLastSeen(local(2026, 3, 10, 0, 9, 1)), l10n.relativeJustNow());
    EXPECT_EQ(formatLastSeen(local(2026, 3, 10, 0, 9, 0)), l10n.relativeMinutesAgo(1));
    EXPECT_EQ(formatLastSeen(local(2026, 3, 9, 23, 50)), l10n.relativeMinutesAgo(20)); // across midnight
    EXPECT_EQ(formatLastSeen(local(2026, 3, 9, 23, 11)), l10n.relativeMinutesAgo(59));
}

TEST_F(LocalTimeZone, LastSeenByCalendarDay)
{
    seenAt(local(2026, 3, 10, 1, 10));
    // 80 minutes ago is past the hour, so the calendar day decides: yesterday, while 65 minutes
    // ago in the next line is still today.
    EXPECT_EQ(formatLastSeen(local(2026, 3, 9, 23, 50)), l10n.relativeYesterday());
    EXPECT_EQ(formatLastSeen(local(2026, 3, 10, 0, 5)), l10n.relativeTodayAt("00:05"));

    seenAt(local(2026, 3, 10, 18, 0));
    EXPECT_EQ(formatLastSeen(local(2026, 3, 10, 9, 7)), l10n.relativeTodayAt("09:07"));
    // Whole dates are compared, not elapsed hours: 42 hours ago is still yesterday, and one minute
    // earlier is already two days ago.
    EXPECT_EQ(formatLastSeen(local(2026, 3, 9, 0, 0)), l10n.relativeYesterday());
    EXPECT_EQ(formatLastSeen(local(2026, 3, 8, 23, 59)), l10n.relativeDaysAgo(2));
    EXPECT_EQ(formatLastSeen(local(2026, 3, 4, 0, 1)), l10n.relativeDaysAgo(6));
    // Seven dates back switches to the plain date, although less than seven full days have passed.
    EXPECT_EQ(formatLastSeen(local(2026, 3, 3, 23, 59)), "2026-03-03");
    EXPECT_EQ(formatLastSeen(local(2025, 11, 1, 12, 0)), "2025-11-01");
}

TEST_F(LocalTimeZone, LastSeenOfAUtcTimeUsesItsLocalDate)
{
    seenAt(local(2026, 3, 10, 18, 0));
    // 20:00 UTC on the 9th is 04:00 local on the 10th.
    const QDateTime utc(QDate(2026, 3, 9), QTime(20, 0), Qt::UTC);
    EXPECT_EQ(formatLastSeen(utc), l10n.relativeTodayAt("04:00"));
}

TEST_F(LocalTimeZone, MonthDayLabels)
{
    const QDateTime t = local(2026, 3, 5, 9, 30);
    // The month is passed as text without a leading zero and the day as a number, so the
    // localization decides their order.
    EXPECT_EQ(formatMonthDay(l10n, t), l10n.commonMonthDay("3", 5));
    EXPECT_EQ(formatMonthDayAtClock(l10n, t, "09:30"), l10n.msgMonthDayAt("3", 5, "09:30"));
    EXPECT_EQ(formatMonthDay(l10n, local(2026, 12, 31, 23, 0)), l10n.commonMonthDay("12", 31));
}

} // namespace
