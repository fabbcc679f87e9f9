/*
 * Checks where the read marker splits a transcript, which messages count as new or first unread,
 * and how timestamps are labelled. The position tests pass small lists with hand-picked times and
 * ids, mostly to pin down what happens when times are equal. The label tests run in a fixed time
 * zone, because the results depend on local calendar days and on days that last 23 or 25 hours.
 */
#include "app/features/chat/logic/transcript/message_time_format.h"
#include "app/features/chat/logic/transcript/transcript_position.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <ctime>

namespace {

Message posMsg(const QString& id, int64_t at, const QString& sender = "p")
{
    Message m;
    m.id = id;
    m.emittedAt = at;
    m.senderId = sender;
    return m;
}

TEST(HistorySplitTest, CountsMessagesAtOrBeforeTheMarker)
{
    const QList<Message> list = {posMsg("a", 10), posMsg("b", 20), posMsg("c", 30), posMsg("d", 30), posMsg("e", 40)};
    // Without a marker, the whole list counts as history.
    EXPECT_EQ(historySplitIndex(list, std::nullopt, std::nullopt), 5);
    EXPECT_EQ(historySplitIndex(list, 5, std::nullopt), 0);
    // A time without an id covers every message of that time, so both c and d are included. With
    // the id "c" below, d at the same time falls after the marker and the split moves to 3.
    EXPECT_EQ(historySplitIndex(list, 30, std::nullopt), 4);
    EXPECT_EQ(historySplitIndex(list, 30, QString("c")), 3);
    EXPECT_EQ(historySplitIndex(list, 99, QString("z")), 5);
}

TEST(HistorySplitTest, ComparesIdsByCodeUnits)
{
    // "m10" sorts before "m9": with the marker at m10, m9 of the same time lies after it.
    const QList<Message> list = {posMsg("m10", 7), posMsg("m9", 7)};
    EXPECT_EQ(historySplitIndex(list, 7, QString("m10")), 1);
    EXPECT_EQ(historySplitIndex(list, 7, QString("m9")), 2);
}

TEST(NewUnreadBelowTest, CountsOthersUnseenMessagesAfterTheAnchor)
{
    const QList<Message> list = {posMsg("a", 1), posMsg("b", 2), posMsg("c", 3, "me"), posMsg("d", 4), posMsg("e", 5)};
    EXPECT_EQ(newUnreadBelow(list, std::nullopt, "me", {}), 0);
    // An anchor that is not in the list gives 0 instead of counting from the start.
    EXPECT_EQ(newUnreadBelow(list, QString("zz"), "me", {}), 0);
    // After b come c, which is the user's own, d, which was seen, and e, the only one left to
    // count.
    EXPECT_EQ(newUnreadBelow(list, QString("b"), "me", {"d"}), 1);
}

TEST(FirstUnreadTest, TakesTheOldestAcknowledgedMessageOfSomeoneElse)
{
    // Deliberately out of time order, so the oldest has to be searched for. The first entry has an
    // empty id and must be passed over although it is the oldest.
    const QList<Message> list = {posMsg("", 1), posMsg("mine", 2, "me"), posMsg("b2", 5), posMsg("b10", 5), posMsg("x", 3)};
    EXPECT_EQ(firstUnreadMsgId(list, "me", 0), QString("x"));
    // The limit is exclusive, so x at 3 drops out. b2 and b10 share the time 5, and "b10" sorts
    // first by code units.
    EXPECT_EQ(firstUnreadMsgId(list, "me", 3), QString("b10"));
    EXPECT_EQ(firstUnreadMsgId(list, "me", 5), std::nullopt);
    // With no user id, no message is reported as unread.
    EXPECT_EQ(firstUnreadMsgId(list, "", 0), std::nullopt);
}

// Local time in a zone with daylight-saving changes for the duration of a test.
class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it has already read, so a changed TZ needs tzset to take
        // effect, here and when it is restored.
        tzset();
    }
    void TearDown() override
    {
        // An unset variable reads back as empty, so it is removed again; an empty TZ would not
        // mean the system's default zone.
        if (previous_.isEmpty()) qunsetenv("TZ");
        else qputenv("TZ", previous_);
        tzset();
    }
    // Interprets the fields as local time, so it may only be called once SetUp has switched the
    // zone.
    static int64_t at(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch(); }

private:
    QByteArray previous_;
};

TEST_F(BerlinTime, LabelsTodayYesterdayAndOtherDays)
{
    const int64_t now = at(2026, 6, 10, 18, 0);
    EXPECT_EQ(formatMessageTimestamp(0, now), "");
    EXPECT_EQ(formatMessageTimestamp(at(2026, 6, 10, 14, 3), now), "14:03");
    EXPECT_EQ(formatMessageTimestamp(at(2026, 6, 9, 9, 5), now), "Yesterday at 09:05");
    EXPECT_EQ(formatMessageTimestamp(at(2026, 3, 5, 9, 5), now), "Mar 5 09:05");
    // The year is not shown, even when it differs from the current one.
    EXPECT_EQ(formatMessageTimestamp(at(2024, 3, 5, 9, 5), now), "Mar 5 09:05");
    // A time on a later day gets the dated form instead of a bare clock time.
    EXPECT_EQ(formatMessageTimestamp(at(2026, 6, 11, 8, 0), now), "Jun 11 08:00");
}

TEST_F(BerlinTime, YesterdayHoldsAcrossTheDaylightSavingChanges)
{
    // Spring: 29 March 2026 has 23 hours; 22.5 hours earlier is still the day before.
    EXPECT_EQ(formatMessageTimestamp(at(2026, 3, 28, 23, 30), at(2026, 3, 29, 23, 0)), "Yesterday at 23:30");
    // Autumn: 25 October 2026 has 25 hours; 24.5 hours earlier is still yesterday.
    EXPECT_EQ(formatMessageTimestamp(at(2026, 10, 24, 0, 30), at(2026, 10, 25, 0, 0)), "Yesterday at 00:30");
    // These two are 25 hours apart. Going back a fixed 24 hours from 23:59 would land on 00:59 of
    // the same day and miss yesterday.
    EXPECT_EQ(formatMessageTimestamp(at(2026, 10, 24, 23, 59), at(2026, 10, 25, 23, 59)), "Yesterday at 23:59");
}

TEST_F(BerlinTime, SameLocalDayIsACalendarDay)
{
    EXPECT_FALSE(isSameLocalDay(0, at(2026, 1, 1, 12, 0)));
    EXPECT_FALSE(isSameLocalDay(at(2026, 1, 1, 12, 0), 0));
    // Two minutes apart but on either side of midnight, so they are different days.
    EXPECT_FALSE(isSameLocalDay(at(2026, 1, 1, 23, 59), at(2026, 1, 2, 0, 1)));
    EXPECT_TRUE(isSameLocalDay(at(2026, 3, 29, 0, 10), at(2026, 3, 29, 23, 50)));
}

} // namespace
