/*
 * Checks the ask markers that travel as single lines inside message text, and the question cards
 * read from the text around them. A marker is built from fields, found again by parsing, and
 * turned into a deadline from a given start time; stripping takes the marker lines out for
 * display. Card parsing builds on the marker, whose kind and line count decide how the rest of the
 * text is divided. Numbers at the edge of their range are covered because they come from message
 * text.
 */
#include "app/core/models/agent_ask.h"

#include "platform/ids/ids.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;

TEST(AskMarkerLines, WhichLinesAreMarkers)
{
    struct Case {
        const char* text;
        bool found;
    };
    // A marker has to begin in the first column and fill its line, apart from trailing blanks or a
    // carriage return. The spaces around "#" are optional, but the tag is case-sensitive and the
    // closing bracket is required.
    const Case cases[] = {
        {"[halvorn:ask]: # (v1 id=A kind=choice)", true},
        {"q\n[halvorn:ask]:#(v1 id=A kind=choice) \t", true},
        {"q\r\n[halvorn:ask]: # (v1 id=A kind=choice)\r\nmore", true},
        {" [halvorn:ask]: # (v1 id=A kind=choice)", false},
        {"[halvorn:ask]: # (v1 id=A kind=choice) tail", false},
        {"[HALVORN:ask]: # (v1 id=A kind=choice)", false},
        {"[halvorn:ask]: # (v1 id=A kind=choice", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAskMarker(c.text).has_value(), c.found) << c.text;
}

TEST(AskMarkerParse, FirstValidAskMarkerWins)
{
    // Each line before the last is passed over for one reason: a reply tag, another version, no
    // id, an empty id, an unknown kind. In the last line the later "kind" wins, and fields without
    // a name or a value are ignored. Danger numbers count from one in the text and from zero in
    // the result, so "2,0,x,3" gives {1, 2}, with 0 and x dropped.
    const QString text = "Run it?\n\n"
                         "[halvorn:ask-reply]: # (v1 id=R outcome=allow)\n"
                         "[halvorn:ask]: # (v2 id=X kind=choice)\n"
                         "[halvorn:ask]: # (v1 kind=choice)\n"
                         "[halvorn:ask]: # (v1 id= kind=choice)\n"
                         "[halvorn:ask]: # (v1 id=Y kind=question)\n"
                         "[halvorn:ask]: # (v1 id=Z kind=permission kind=choice ttl=300 danger=2,0,x,3 lines=3 =skip bare)";
    auto m = parseAskMarker(text);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, (AskMarker{"Z", AskKind::choice, 300s, {1, 2}, 3}));
    EXPECT_FALSE(parseAskMarker("[halvorn:ask-reply]: # (v1 id=R outcome=allow)").has_value());
}

TEST(AskMarkerParse, TtlAndLines)
{
    struct Case {
        const char* fields;
        std::chrono::seconds ttl;
        std::optional<int64_t> lines;
    };
    // A lifetime that cannot be read falls back to 90 seconds instead of spoiling the marker,
    // while zero and small negative ones are kept. Signs and hexadecimal are understood: +0x1F is
    // 31. A line count below one is treated as absent.
    const Case cases[] = {
        {"", 90s, std::nullopt},
        {" ttl=abc lines=0", 90s, std::nullopt},
        {" ttl=0 lines=1", 0s, 1},
        {" ttl=-5 lines=-2", -5s, std::nullopt},
        {" ttl=+0x1F lines=0x2", 31s, 2},
        {" ttl=2147483647", 2147483647s, std::nullopt},
        // Lifetimes whose deadline could overflow read like an unreadable one.
        {" ttl=2147483648", 90s, std::nullopt},
        {" ttl=-9223372036854775808", 90s, std::nullopt},
        {" ttl=0xFFFFFFFFFFFFFFFF lines=99999999999999999999", 90s, std::nullopt},
        {" ttl=1.5", 90s, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString("[halvorn:ask]: # (v1 id=A kind=permission") + c.fields + ")";
        auto m = parseAskMarker(text);
        ASSERT_TRUE(m.has_value()) << c.fields;
        EXPECT_EQ(m->ttl, c.ttl) << c.fields;
        EXPECT_EQ(m->lines, c.lines) << c.fields;
    }
}

TEST(AskMarkerDeadline, SaturatesInsteadOfOverflowing)
{
    AskMarker m{"A", AskKind::permission, 90s, {}, std::nullopt};
    // The lifetime is in seconds and the deadline in milliseconds: 1,000 + 90 × 1,000 = 91,000.
    // Close to either end of the 64-bit range the sum stops at the limit, so a far deadline cannot
    // wrap round into the past.
    EXPECT_EQ(m.deadlineMs(1'000), 91'000);
    m.ttl = kMaxAskTtl;
    EXPECT_EQ(m.deadlineMs(std::numeric_limits<int64_t>::max() - 5), std::numeric_limits<int64_t>::max());
    m.ttl = -kMaxAskTtl;
    EXPECT_EQ(m.deadlineMs(std::numeric_limits<int64_t>::min() + 5), std::numeric_limits<int64_t>::min());
}

TEST(AskReplyMarker, ParseAndBuild)
{
    EXPECT_EQ(buildAskReplyMarker("A1", "choice:2"), "[halvorn:ask-reply]: # (v1 id=A1 outcome=choice:2)");
    EXPECT_EQ(parseAskReplyMarker("x\n" + buildAskReplyMarker("A1", "choice:2")), (AskReplyMarker{"A1", "choice:2"}));
    EXPECT_FALSE(parseAskReplyMarker("[halvorn:ask-reply]: # (v1 id=A1 outcome=)").has_value());
    EXPECT_FALSE(parseAskReplyMarker("[halvorn:ask]: # (v1 id=A1 outcome=allow)").has_value());
    // A field is split at its first equals sign, so the value may contain more of them.
    EXPECT_EQ(parseAskReplyMarker("[halvorn:ask-reply]: # (v1 id=A outcome=a=b)")->outcome, "a=b");
}

TEST(AskMarkerBuild, FieldOrderDangerAndWholeSeconds)
{
    // The lifetime is cut to whole seconds, so 1900 ms is written as 1. Danger options are sorted
    // and shifted to count from one: {2, 0} becomes "1,3". With no danger options the field is
    // left out, as the next marker shows.
    EXPECT_EQ(buildAskMarker({.id = "01HX", .kind = AskKind::choice, .lines = 3, .ttl = 1900ms, .dangerOptions = {2, 0}}),
              "[halvorn:ask]: # (v1 id=01HX ttl=1 kind=choice danger=1,3 lines=3)");
    const QString plain = buildAskMarker({.id = "P", .kind = AskKind::permission, .lines = 1, .ttl = 90s});
    EXPECT_EQ(plain, "[halvorn:ask]: # (v1 id=P ttl=90 kind=permission lines=1)");
    EXPECT_EQ(parseAskMarker(plain), (AskMarker{"P", AskKind::permission, 90s, {}, 1}));
}

TEST(AskIds, SixteenCrockfordCharactersLedByTheTime)
{
    // The scoped clock stands in for the current time, which makes the leading ten characters
    // predictable. The alphabet is in ascending order, so an id minted one millisecond later also
    // compares greater as text.
    VirtualClock clock(1714557600123);
    ScopedClock scoped(clock);
    const QString a = mintAskId();
    ASSERT_EQ(a.size(), 16);
    for (QChar c : a) EXPECT_TRUE(QByteArray(kCrockfordAlphabet).contains(char(c.unicode())));
    EXPECT_EQ(a.left(10), crockfordId(10, 1714557600123));
    clock.advance(1);
    EXPECT_GT(mintAskId().left(10), a.left(10));
}

TEST(AskStrip, RemovesMarkerLinesAndTrims)
{
    // A text without any marker tag comes back untouched, blanks included; one that contains a tag
    // is trimmed at the end. Stripping is looser than parsing: "(anything)" and "()" are no valid
    // markers, yet their lines go. A tag in the middle of a sentence is kept.
    EXPECT_EQ(stripAskMarkers("Question?\n\n[halvorn:ask]: # (v1 id=A kind=choice)"), "Question?");
    EXPECT_EQ(stripAskMarkers("  plain text "), "  plain text ");
    EXPECT_EQ(stripAskMarkers("a\n[halvorn:ask-reply]: # (anything)\nb\n\n[halvorn:ask]: # ()  "), "a\nb");
    EXPECT_TRUE(hasAskMarker("see [halvorn:ask-reply] inline"));
    EXPECT_EQ(stripAskMarkers("see [halvorn:ask] inline "), "see [halvorn:ask] inline");
    EXPECT_FALSE(hasAskMarker("[halvorn:as"));
}

// The layout of a card: title, blank line, body, blank line, an optional note, a closing block and
// the marker. "lines=3" tells the parser how many lines the body has.
const char* kChoiceByCount = "Pick a branch\n"
                             "\n"
                             "1. main\n"
                             "2.  release \n"
                             "3.\tdev\n"
                             "\n"
                             "from laptop\n"
                             "\n"
                             "Reply with a number.\n"
                             "Expires soon.\n"
                             "\n"
                             "[halvorn:ask]: # (v1 id=C ttl=60 kind=choice lines=3)";

TEST(AskCard, ByLineCountWithNoteAndOptions)
{
    auto card = parseAskCard(kChoiceByCount);
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->title, "Pick a branch");
    // Body lines keep their exact spacing, while the options made from them lose the number and
    // the blanks around the text.
    EXPECT_EQ(card->bodyLines, (QStringList{"1. main", "2.  release ", "3.\tdev"}));
    EXPECT_EQ(card->note, QString("from laptop"));
    EXPECT_EQ(card->options, (QStringList{"main", "release", "dev"}));
    EXPECT_EQ(card->marker.ttl, 60s);
}

TEST(AskCard, ByBlocksAndPermissionHasNoOptions)
{
    // Without a line count the text is divided at blank lines. Three blocks are title, body and
    // closing, so there is no note, and a fourth block before the closing would be one. Numbered
    // lines in a permission request are not offered as options.
    auto perm = parseAskCard("Run command?\n\n1. rm -rf build\n\nAllow or deny.\nTimes out.\n\n[halvorn:ask]: # (v1 id=P kind=permission)");
    ASSERT_TRUE(perm.has_value());
    EXPECT_EQ(perm->bodyLines, QStringList{"1. rm -rf build"});
    EXPECT_FALSE(perm->note.has_value());
    EXPECT_TRUE(perm->options.isEmpty());

    // "lines=0" counts as no line count, so blocks decide here too. Only the first line of the
    // title block becomes the title.
    auto choice = parseAskCard("Which?\nsecond title line\n\n1. a\nb\n\norigin\n\nclose\n\n[halvorn:ask]: # (v1 id=C kind=choice lines=0)");
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->title, "Which?");
    EXPECT_EQ(choice->bodyLines, (QStringList{"1. a", "b"}));
    EXPECT_EQ(choice->note, QString("origin"));
    EXPECT_TRUE(choice->options.isEmpty()); // one body line is not numbered
}

TEST(AskCard, LayoutsThatAreNotCards)
{
    const char* marker3 = "\n\n[halvorn:ask]: # (v1 id=C kind=choice lines=3)";
    // With three body lines a card needs at least 3 + 4 = 7 lines: title, blank, body, blank,
    // closing. The last text asks for the largest 64-bit count, where adding 4 would overflow, and
    // it must be refused like any other count that does not fit.
    const QString texts[] = {
        QString("Title\n\n1. a\n2. b") + marker3,                          // fewer than n + 4 lines
        QString("Title\nnot blank\n1. a\n2. b\n3. c\n\nclose") + marker3,  // second line not blank
        QString("Title\n\n1. a\n2. b\n3. c\nx\nclose") + marker3,          // no blank after the body
        QString("Title\n\n1. a\n2. b\n3. c\n\nx\n\ny\n\nz") + marker3,     // three trailing blocks
        "Only\n\ntwo blocks\n\n[halvorn:ask]: # (v1 id=C kind=choice)",
        "No marker at all",
        "T\n\n1. a\n\nc\n\n[halvorn:ask]: # (v1 id=C kind=choice lines=9223372036854775807)",
    };
    for (const QString& t : texts) EXPECT_FALSE(parseAskCard(t).has_value()) << t.toStdString();
}

} // namespace
