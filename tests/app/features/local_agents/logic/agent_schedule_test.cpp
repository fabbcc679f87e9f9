/*
 * Checks the text form of an agent's schedule. Parsing turns a document into timed entries and the
 * standing orders of its wake-up section, and keeps every line so that it can be written back.
 * Edits return a new schedule and leave the old one as it was, so the tests chain them and compare
 * the rendered text. The last tests look entries up and ask which are due, next or stale at a
 * given time.
 */
#include "app/features/local_agents/logic/agent_schedule.h"

#include <gtest/gtest.h>

namespace {

QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

TEST(AgentScheduleTest, TheEntryGrammar)
{
    // The defaults let a rejected line give just its text and false.
    struct Case {
        const char* line;
        bool entry;
        int timeOfDay = 0;
        ScheduleRepeat repeat = ScheduleRepeat::daily;
        const char* task = "";
        std::optional<QDate> date = std::nullopt;
    };
    // An entry is a "-" or "*" bullet, a space, a date for one-offs, a time, a repeat word, a
    // separator and a task. Repeat words may be English in either case or Chinese, and the
    // separator may be "|", "—", "·" or "-". Times must lie within 00:00 to 23:59 and dates must
    // exist. A date goes with "once" and with no other repeat, and "once" needs one.
    const std::vector<Case> cases{
        {"- 9:05 Daily | water the plants", true, 9 * 60 + 5, ScheduleRepeat::daily, "water the plants"},
        {"  * 2026-08-12 18:30 一次性 — call the bank  ", true, 18 * 60 + 30, ScheduleRepeat::once, "call the bank",
         QDate(2026, 8, 12)},
        {"- 07:00 工作日 · 站会", true, 7 * 60, ScheduleRepeat::weekdays, "站会"},
        {"- 23:59 每周天 - late", true, 23 * 60 + 59, ScheduleRepeat::sun, "late"},
        {"- 08:00 WEEKENDS·sleep in", true, 8 * 60, ScheduleRepeat::weekends, "sleep in"},
        {"- 24:00 daily · midnight", false},
        {"- 07:60 daily · never", false},
        {"- 09:00 sometimes · maybe", false},
        {"- 09:00 daily · ", false},
        {"- 2026-02-30 09:00 once · no such day", false},
        {"- 2026-13-01 09:00 once · no such month", false},
        {"- 2026-08-12 09:00 daily · dated daily", false},
        {"- 09:00 once · undated once", false},
        {"-09:00 daily · no space after the bullet", false},
        {"(e.g. - 09:00 daily · Summarise)", false},
    };
    for (const Case& c : cases) {
        const AgentSchedule s = AgentSchedule::parse(QString::fromUtf8(c.line));
        ASSERT_EQ(s.entries().size(), c.entry ? 1 : 0) << c.line;
        if (!c.entry) continue;
        const ScheduleEntry& e = s.entries()[0];
        EXPECT_EQ(e.timeOfDay, c.timeOfDay) << c.line;
        EXPECT_EQ(e.repeat, c.repeat) << c.line;
        EXPECT_EQ(e.task, QString::fromUtf8(c.task)) << c.line;
        EXPECT_EQ(e.date, c.date) << c.line;
        EXPECT_EQ(e.line, 0);
    }
    // Writing gives one fixed form whatever was read: two-digit hours, a lower-case English word
    // and "·", so "9:05 Daily |" would come back as "09:05 daily ·".
    EXPECT_EQ((ScheduleEntry{9 * 60 + 5, ScheduleRepeat::daily, "water the plants"}).render(),
              QString::fromUtf8("- 09:05 daily · water the plants"));
    // The -1 stands where a parsed entry has its line number; it does not show in the rendered
    // text.
    EXPECT_EQ((ScheduleEntry{18 * 60 + 30, ScheduleRepeat::once, "x", -1, QDate(2026, 8, 12)}).render(),
              QString::fromUtf8("- 2026-08-12 18:30 once · x"));
    // Surrounding spaces and case are ignored, and an unknown word gives no value instead of a
    // default.
    EXPECT_EQ(repeatFromArgument(" Mon "), ScheduleRepeat::mon);
    EXPECT_EQ(repeatFromArgument("每日"), ScheduleRepeat::daily);
    EXPECT_EQ(repeatFromArgument("fortnightly"), std::nullopt);
}

TEST(AgentScheduleTest, TheWakeUpSectionAndItsPlaceholders)
{
    // Inside the wake-up section bullets are orders, not entries, whatever they look like. The
    // heading may be of another level or in Chinese, and a second one carries the section on.
    // "#no-space" is no heading, since the "#" needs a space after it. "## Later" closes the
    // section, so 11:00 is an entry again, while the line in full-width brackets is left out as a
    // placeholder.
    const QString text = QString::fromUtf8("# Mine\n"
                                           "- 09:00 daily · outside\n"
                                           "### Wake-Up\n"
                                           "- 10:00 daily · inside is an order\n"
                                           "（先看看有没有人找我）\n"
                                           "## 醒来时\n"
                                           "Be brief.\n"
                                           "#no-space heading keeps it open\n"
                                           "## Later\n"
                                           "- 11:00 daily · after\n");
    const AgentSchedule s = AgentSchedule::parse(text);
    ASSERT_EQ(s.entries().size(), 2);
    EXPECT_EQ(s.entries()[1].task, "after");
    EXPECT_EQ(s.standingOrders(),
              QString::fromUtf8("- 10:00 daily · inside is an order\nBe brief.\n#no-space heading keeps it open"));

    // The untouched template must count as empty: its hints are neither entries nor orders.
    const AgentSchedule t = AgentSchedule::parse(AgentSchedule::templateText());
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.standingOrders(), "");
    EXPECT_EQ(t.lines().size(), 13);
}

TEST(AgentScheduleTest, EditsKeepEveryOtherLine)
{
    const AgentSchedule t = AgentSchedule::parse(AgentSchedule::templateText());
    const ScheduleEntry water{9 * 60, ScheduleRepeat::daily, "water"};
    const AgentSchedule first = t.add(water);
    ASSERT_EQ(first.entries().size(), 1);
    EXPECT_EQ(first.entries()[0].line, 9) << "right after the template's line 9";
    const AgentSchedule second = first.add({10 * 60, ScheduleRepeat::mon, "plan"});
    EXPECT_EQ(second.entries()[1].line, 10);
    EXPECT_EQ(second.removeAt(10).removeAt(9).render(), AgentSchedule::templateText());
    // A line number outside the document changes nothing.
    EXPECT_EQ(second.removeAt(-1).render(), second.render());
    EXPECT_EQ(second.removeAt(99).render(), second.render());

    // All line breaks come out as a plain newline, but the double space and the invalid 24:00 line
    // are kept as typed. The new entry follows the last valid one, not the end of the text, and is
    // not sorted: 08:00 lands after 09:00. No newline is added at the end either.
    const QString crlf = QString::fromUtf8("odd  line \r\n- 24:00 daily · kept\r\n- 09:00 daily · a\r\n\r\nend");
    const AgentSchedule c = AgentSchedule::parse(crlf);
    EXPECT_FALSE(c.trailingNewline());
    EXPECT_EQ(c.add({8 * 60, ScheduleRepeat::daily, "b"}).render(),
              QString::fromUtf8("odd  line \n- 24:00 daily · kept\n- 09:00 daily · a\n- 08:00 daily · b\n\nend"));
    // A lone carriage return also ends a line.
    EXPECT_EQ(AgentSchedule::parse("a\rb\n").render(), "a\nb\n");
    EXPECT_EQ(AgentSchedule::parse("").add(water).render(), QString::fromUtf8("- 09:00 daily · water"));
}

TEST(AgentScheduleTest, FindOneAndDropAll)
{
    const AgentSchedule s = AgentSchedule::parse(QString::fromUtf8("- 09:00 daily · water\n"
                                                                   "- 09:00 mon · plan the week\n"
                                                                   "- 2026-08-12 09:00 once · bank\n"
                                                                   "- 2026-08-12 09:00 once · bank\n"
                                                                   "- 2026-08-13 10:00 once · dentist\n"));
    // "water" and "plan the week" share 09:00, and an ambiguous search finds nothing instead of
    // picking one. Part of the task, with spaces around it ignored, settles it below.
    EXPECT_EQ(s.findOne(std::nullopt, 9 * 60, ""), std::nullopt);
    EXPECT_EQ(s.findOne(std::nullopt, 9 * 60, " plan ")->task, "plan the week");
    EXPECT_EQ(s.findOne(QDate(2026, 8, 13), 10 * 60, "")->task, "dentist");
    EXPECT_EQ(s.findOne(QDate(2026, 8, 12), 9 * 60, ""), std::nullopt);

    EXPECT_EQ(s.dropAll({s.entries()[2]}), std::nullopt) << "two identical one-offs both stay";
    // Entries are matched by what they are, so they may be listed in any order: the fifth comes
    // before the first here.
    const std::optional<AgentSchedule> dropped = s.dropAll({s.entries()[4], s.entries()[0]});
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->render(), QString::fromUtf8("- 09:00 mon · plan the week\n"
                                                   "- 2026-08-12 09:00 once · bank\n"
                                                   "- 2026-08-12 09:00 once · bank\n"));
}

TEST(AgentScheduleTest, TheClockQuestions)
{
    // 2026-08-12 is a Wednesday.
    const AgentSchedule s = AgentSchedule::parse(QString::fromUtf8("- 08:00 wed · standup\n"
                                                                   "- 2026-08-12 18:30 once · bank\n"
                                                                   "- 2026-08-10 07:00 once · old\n"
                                                                   "- 09:00 weekends · sleep\n"));
    // The 08:00 of that Wednesday has passed by 09:00, so the next run is a week later, on the
    // 19th.
    EXPECT_EQ(s.entries()[0].nextRunAfter(at(2026, 8, 12, 9, 0)), at(2026, 8, 19, 8, 0));
    // Times count in whole minutes: at 18:30:42 the 18:30 run is still to come, and a minute later
    // there is none left.
    EXPECT_EQ(s.entries()[1].nextRunAfter(at(2026, 8, 12, 18, 30, 42)), at(2026, 8, 12, 18, 30));
    EXPECT_EQ(s.entries()[1].nextRunAfter(at(2026, 8, 12, 18, 31)), std::nullopt);
    EXPECT_EQ(s.entries()[3].nextRunAfter(at(2026, 8, 12, 9, 0)), at(2026, 8, 15, 9, 0));
    // The earliest over all entries: 18:30 the same day comes before the 15th and the 19th.
    EXPECT_EQ(s.nextRunAfter(at(2026, 8, 12, 9, 0)), at(2026, 8, 12, 18, 30));

    EXPECT_EQ(s.dueAt(at(2026, 8, 12, 8, 0, 30)).size(), 1);
    EXPECT_TRUE(s.dueAt(at(2026, 8, 13, 8, 0)).isEmpty());
    // The one-off of the 10th is past, while the one at 18:30 today is still ahead. Repeating
    // entries cannot go stale.
    const QList<ScheduleEntry> stale = s.staleOnceAt(at(2026, 8, 12, 9, 0));
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale[0].task, "old");
    // The time is in minutes since midnight: 18 * 60 + 30 = 1110.
    EXPECT_EQ(s.entries()[1].key(), "2026-08-12|1110|once|bank");
}
