/*
 * Checks that parseExpiresAt turns epoch seconds, given as number or text, and ISO times into
 * local date-times, and gives the caller's fallback for everything else.
 */
#include "app/features/agents_cloud/permission/expires_at_parser.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseExpiresAtTest, ReadsSecondsAndIsoTimesElseTheFallback)
{
    const QDateTime fallback = QDateTime::fromSecsSinceEpoch(42);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    struct Case {
        Json value;
        QDateTime expected;
    };
    // 1'700'000'000 is 2023-11-14T22:13:20Z; the +02:00 row names the same instant. Fractions of a
    // second are cut off, and 1e300 is too large for a time.
    const std::vector<Case> cases = {
        {1'700'000'000, at},
        {1'700'000'000.9, at},
        {"1700000000", at},
        {"2023-11-14T22:13:20Z", at},
        {"2023-11-15T00:13:20+02:00", at},
        {"2023-11-14T22:13:20.000Z", at},
        {"", fallback},
        {"soon", fallback},
        {"17e8", fallback},
        {true, fallback},
        {nullptr, fallback},
        {Json::object(), fallback},
        {1e300, fallback},
    };
    for (const Case& c : cases) {
        const QDateTime got = parseExpiresAt(c.value, fallback);
        EXPECT_EQ(got, c.expected) << c.value.dump();
        // QDateTime equality compares instants, so the time spec needs its own check.
        EXPECT_EQ(got.timeSpec(), Qt::LocalTime) << c.value.dump();
    }
}

} // namespace
