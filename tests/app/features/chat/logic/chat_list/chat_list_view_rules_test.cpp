/*
 * Pins down the pure display rules of the conversation list: the time label of a row, the cutting
 * of text around search hits, the range a Shift click covers, the preview marker that wins, and
 * the way clicks change the selection. The current time, the zone and the displayed ids are
 * arguments, so the tests need neither a clock nor a window. The selection test is a chain in
 * which a click starts from the selection an earlier click returned.
 */
#include "app/features/chat/logic/chat_list/chat_list_view_rules.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

const QTimeZone kBerlinZone("Europe/Berlin");

// Reads the text as wall-clock time in Berlin, whatever the zone of the machine. fromString alone
// would give local time, so its date and time are taken out and joined with the zone again.
int64_t berlinMs(const QString& local)
{
    return QDateTime(QDateTime::fromString(local, Qt::ISODate).date(), QDateTime::fromString(local, Qt::ISODate).time(),
                     kBerlinZone)
        .toMSecsSinceEpoch();
}

TEST(ChatRowTimeLabel, CountsCalendarDaysInTheZone)
{
    const AppLocalizations& en = lookupAppLocalizations(AppLocale{QStringLiteral("en")});
    const int64_t now = berlinMs("2026-03-11T09:00:00"); // a Wednesday
    struct Case {
        const char* time;
        QString label;
    };
    // What counts is the difference between dates, not the hours passed: from 23:59 on 9 March to
    // 09:00 on the 11th is about 33 hours, yet two days back, hence "Mon" and not "Yesterday".
    const std::vector<Case> cases = {
        {"2026-03-11T00:05:00", "00:05"},
        {"2026-03-11T23:30:00", "23:30"},      // later today
        {"2026-03-10T10:00:00", "Yesterday"},  // 23 h ago, but yesterday's date
        {"2026-03-10T00:00:00", "Yesterday"},
        {"2026-03-09T23:59:00", "Mon"},
        {"2026-03-05T08:00:00", "Thu"},        // 6 days back
        {"2026-03-04T23:59:00", "Mar 4"},      // 7 days back
        {"2025-12-24T12:00:00", "Dec 24"},
        {"2026-03-12T10:00:00", "Thu"},        // tomorrow: its weekday
    };
    for (const Case& c : cases)
        EXPECT_EQ(chatRowTimeLabel(en, berlinMs(c.time), now, kBerlinZone), c.label) << c.time;
    // A time of 0 gives an empty label rather than a date in 1970.
    EXPECT_EQ(chatRowTimeLabel(en, 0, now, kBerlinZone), "");
    // Across the change to summer time (29 March) the days stay calendar days.
    EXPECT_EQ(chatRowTimeLabel(en, berlinMs("2026-03-29T00:30:00"), berlinMs("2026-03-30T00:10:00"), kBerlinZone), "Yesterday");
}

// Cuts the runs out of the original text by start and length and puts hits in brackets, so a wrong
// offset shows up as wrong letters. Gaps are runs too, which is why the expected lists cover the
// whole text.
QList<QString> renderRuns(const QString& text, const QString& query)
{
    QList<QString> out;
    for (const HighlightRun& r : highlightRuns(text, query))
        out.push_back((r.hit ? "[" : "") + text.mid(r.start, r.length) + (r.hit ? "]" : ""));
    return out;
}

TEST(HighlightRuns, MatchCaseInsensitivelyAndCutWholeCharactersOfTheText)
{
    struct Case {
        QString text, query;
        QList<QString> runs;
    };
    // Hits do not overlap: in "aaa" the first "aa" is taken and the search goes on behind it,
    // which leaves a plain "a". A blank query counts as no query, even when it consists of spaces.
    const std::vector<Case> cases = {
        {"Ab and ab", "ab", {"[Ab]", " and ", "[ab]"}},
        {"aaa", "aa", {"[aa]", "a"}},
        {"Hello", "   ", {"Hello"}},
        {"Hello", "", {"Hello"}},
        {"Hello", "xyz", {"Hello"}},
        // Lower-casing "İ" gives two characters; the cut follows the text, not the query's length.
        {u"İstanbul"_qs, u"i̇stanbul"_qs, {u"[İstanbul]"_qs}},
        {u"İstanbul"_qs, u"İstanbul"_qs.toLower(), {u"[İstanbul]"_qs}},
        {u"İstanbul"_qs, "stan", {u"İ"_qs, "[stan]", "bul"}},
        {u"İİ x"_qs, "x", {u"İİ "_qs, "[x]"}},
        {u"Straße STRASSE"_qs, "strasse", {u"Straße "_qs, "[STRASSE]"}},
        {u"😀Ab😀ab"_qs, "ab", {u"😀"_qs, "[Ab]", u"😀"_qs, "[ab]"}},
    };
    for (const Case& c : cases) EXPECT_EQ(renderRuns(c.text, c.query), c.runs) << c.text.toStdString();
    // Empty text gives no run at all, while a query without a hit gives the text as one plain run.
    EXPECT_TRUE(highlightRuns("", "a").isEmpty());
}

TEST(ShiftRange, RunsOverTheDisplayedRowsOnly)
{
    const QList<QString> shown{"a", "b", "d", "e"}; // "c" is hidden, not shown
    EXPECT_EQ(shiftRangeIds(shown, "b", "e"), (QList<QString>{"b", "d", "e"}));
    // The two ends may come in either order; the result keeps the displayed order.
    EXPECT_EQ(shiftRangeIds(shown, "e", "a"), (QList<QString>{"a", "b", "d", "e"}));
    EXPECT_EQ(shiftRangeIds(shown, "d", "d"), (QList<QString>{"d"}));
    // One end that is not displayed empties the whole range, although "e" is there.
    EXPECT_TRUE(shiftRangeIds(shown, "c", "e").isEmpty());
    EXPECT_TRUE(shiftRangeIds(shown, "a", "zz").isEmpty());
}

TEST(ChatPreviewParts, PendingOverDraftOverMention)
{
    using M = ChatPreviewParts::Marker;
    struct Case {
        bool mentioned, pending;
        QString draft;
        ChatPreviewParts parts;
    };
    // Whitespace in a draft shrinks to single spaces and the ends are trimmed, so "two\n   words "
    // becomes "two words". The third draft is blank after that and does not count, which lets the
    // mention through.
    const std::vector<Case> cases = {
        {true, true, "draft", {M::pendingAsk, "last"}},
        {true, false, "two\n   words ", {M::draft, "two words"}},
        {true, false, " \n\t ", {M::mention, "last"}},
        {false, false, "", {M::none, "last"}},
    };
    for (const Case& c : cases) EXPECT_EQ(chatPreviewParts("last", c.mentioned, c.pending, c.draft), c.parts);
}

} // namespace

#include "app/features/chat/logic/chat_list/chat_row_selection.h"

namespace {

TEST(ChatRowSelection, ClicksEditTheSelectionAndOnlyAPlainClickOpens)
{
    const QList<QString> shown{"r1", "r2", "r3", "r4", "r5"};
    ChatRowSelection s;
    // Shift without an anchor starts one.
    ChatRowClick c = clickChatRow(s, "r2", ChatClickKind::extend, shown);
    EXPECT_EQ(c.selection.selected, QList<QString>{"r2"});
    EXPECT_FALSE(c.open);
    c = clickChatRow(c.selection, "r5", ChatClickKind::extend, shown);
    EXPECT_EQ(c.selection.selected, (QList<QString>{"r2", "r3", "r4", "r5"}));
    // The anchor stays at r2 while the focus goes to the clicked row, so r2 remains the fixed end
    // for a later Shift click.
    EXPECT_EQ(c.selection.anchor, QString("r2"));
    EXPECT_EQ(c.selection.focused, QString("r5"));
    // A range reaching a row no longer shown adds nothing.
    EXPECT_EQ(clickChatRow(c.selection, "r9", ChatClickKind::extend, shown).selection.selected, c.selection.selected);
    // Ctrl/Meta toggles and moves the anchor.
    c = clickChatRow(c.selection, "r3", ChatClickKind::toggle, shown);
    EXPECT_EQ(c.selection.selected, (QList<QString>{"r2", "r4", "r5"}));
    // r3 has just left the selection and still becomes the anchor: the anchor marks the last
    // toggled row, selected or not.
    EXPECT_EQ(c.selection.anchor, QString("r3"));
    // A plain click clears and opens.
    c = clickChatRow(c.selection, "r1", ChatClickKind::plain, shown);
    EXPECT_TRUE(c.selection.selected.isEmpty());
    EXPECT_TRUE(c.open);
    EXPECT_EQ(c.selection.anchor, QString("r1"));

    // With no rows displayed the selection comes back unchanged, anchor included.
    EXPECT_EQ(selectAllChatRows(c.selection, {}), c.selection);
    const ChatRowSelection all = selectAllChatRows(c.selection, shown);
    EXPECT_EQ(all.selected, shown);
    EXPECT_EQ(all.anchor, QString("r1"));
    EXPECT_EQ(all.focused, QString("r1"));
}

} // namespace
