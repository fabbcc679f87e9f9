/*
 * Checks the rules behind the message composer without any widget: mentions that follow edits, the
 * fragments and style pieces made from them, the triggers that open a picker, and the picker's
 * keys, placement and scrolling. The controller receives each edit as a complete new value and
 * adjusts the mention runs it holds, so the order of setValue and insertMention calls matters. The
 * trigger and picker checks are mostly plain functions of their arguments. Offsets count UTF-16
 * units, and the end of a range is exclusive.
 */
#include "app/features/chat/logic/writing_aids/mention_text_controller.h"
#include "app/features/chat/logic/writing_aids/picker_rules.h"

#include <gtest/gtest.h>

namespace {

// "hi @Ann and @Bob " with both mentions inserted by the picker's path.
MentionTextEditingController mentionTwoPeople()
{
    // insertMention writes "@Ann" and a space at offset 3. The next setValue has to repeat that
    // text exactly, as a field would report it after typing "and ", or the first run would be
    // lost. The runs end up at 3-7 and 12-16.
    MentionTextEditingController c;
    c.setValue({"hi ", 3});
    c.insertMention(3, "Ann", "u_ann");
    c.setValue({"hi @Ann and ", 12});
    c.insertMention(12, "Bob", "u_bob");
    return c;
}

// Turns fragments into one comparable line, with T for text and M for a mention's user. Fragments
// of other kinds leave no trace in it.
QString mentionFragmentsText(const std::vector<Fragment>& fragments)
{
    QStringList parts;
    for (const Fragment& f : fragments) {
        if (const auto* t = f.as<TextFragment>()) parts << "T:" + t->text;
        if (const auto* m = f.as<MentionFragment>()) parts << "M:" + m->userId.value_or(QString());
    }
    return parts.join('|');
}

} // namespace

TEST(MentionRunsTest, EditsKeepMoveOrRemoveMentionsAsTheyTouchThem)
{
    struct Case {
        const char* name;
        QString text; // the edited text as the field reports it
        int caret;
        QString expectText;
        int expectCaret;
        QStringList expectRuns; // "start-end-user"
    };
    // In the backspace case one "n" is missing at the end of 3-7, so the rest of "@Ann" goes too,
    // the caret falls back to 3 and Bob moves from 12 to 8. In the selection case "x" replaces
    // offsets 5 to 14. That leaves "@A" before it and "ob" after it, both remains of mentions, and
    // removing them gives "hi x " with the caret at 4.
    const std::vector<Case> cases = {
        {"typing after the last letter keeps it", "hi @Annx and @Bob ", 8, "hi @Annx and @Bob ", 8, {"3-7-u_ann", "13-17-u_bob"}},
        {"typing before the @ moves it", "hi x@Ann and @Bob ", 4, "hi x@Ann and @Bob ", 4, {"4-8-u_ann", "13-17-u_bob"}},
        {"typing inside makes it text", "hi @Anxn and @Bob ", 7, "hi @Anxn and @Bob ", 7, {"13-17-u_bob"}},
        {"backspace after it removes it whole", "hi @An and @Bob ", 6, "hi  and @Bob ", 3, {"8-12-u_bob"}},
        {"deleting text between shifts the second", "hi @Ann @Bob ", 8, "hi @Ann @Bob ", 8, {"3-7-u_ann", "8-12-u_bob"}},
        {"a selection across both and a letter", "hi @Axob ", 6, "hi x ", 4, {}},
        {"clearing leaves no runs", "", 0, "", 0, {}},
    };
    for (const Case& c : cases) {
        MentionTextEditingController ctrl = mentionTwoPeople();
        ASSERT_EQ(ctrl.text(), "hi @Ann and @Bob ");
        // The controller gets the new text and caret but no description of the edit, so it has to
        // work that out from the value it held. The caret settles doubtful cases: with one "n" of
        // "Ann" gone, caret 6 says it was the last one. Each case therefore starts from a fresh
        // controller.
        ctrl.setValue({c.text, c.caret});
        EXPECT_EQ(ctrl.text(), c.expectText) << c.name;
        EXPECT_EQ(ctrl.value().caret, c.expectCaret) << c.name;
        QStringList runs;
        for (const MentionRun& r : ctrl.runs()) runs << QStringLiteral("%1-%2-%3").arg(r.start).arg(r.end).arg(r.userId);
        EXPECT_EQ(runs, c.expectRuns) << c.name;
    }
}

TEST(MentionRunsTest, FragmentsSplitTextAroundMentionsAndCountUtf16WithEmojiNames)
{
    MentionTextEditingController ctrl = mentionTwoPeople();
    EXPECT_EQ(mentionFragmentsText(ctrl.toFragments()), "T:hi |M:u_ann|T: and |M:u_bob|T: ");
    ASSERT_EQ(ctrl.toMentionFragments().size(), 2u);
    EXPECT_EQ(ctrl.toMentionFragments()[1].display, "Bob");

    // A name with an emoji (a surrogate pair) spans two code units more than it shows.
    MentionTextEditingController emoji;
    emoji.insertMention(0, QString::fromUtf8("Zoë🙂"), "u_z");
    ASSERT_EQ(emoji.runs().size(), 1u);
    // One unit for the "@", three for the letters and two for the emoji make 6.
    EXPECT_EQ(emoji.runs()[0].end, 1 + 5);
    emoji.setValue({emoji.text() + "ok", int(emoji.text().size()) + 2});
    // Removing the low surrogate removes the whole mention.
    QString cut = emoji.text();
    // Offset 5 is the second half of the emoji: "@" is 0, the letters are 1 to 3 and the pair is 4
    // and 5.
    cut.remove(5, 1);
    emoji.setValue({cut, 5});
    EXPECT_EQ(emoji.text(), " ok");
    EXPECT_TRUE(emoji.runs().empty());

    MentionTextEditingController plain("no mentions");
    EXPECT_EQ(mentionFragmentsText(plain.toFragments()), "T:no mentions");
    // An empty field gives no fragments at all, not one empty text.
    EXPECT_TRUE(MentionTextEditingController().toFragments().empty());
}

TEST(MentionRunsTest, StylePiecesMarkMentionsAndTheComposingRange)
{
    MentionTextEditingController ctrl;
    ctrl.insertMention(0, "Ann", "u");
    ComposerTextValue v = ctrl.value();
    // The insertion left "@Ann " with five units, so "abc" takes offsets 5 to 8, the same range
    // that is marked as composing.
    v.text += "abc";
    v.composingStart = 5;
    v.composingEnd = 8;
    const auto pieces = mentionStylePieces(v, ctrl.runs(), true);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (MentionStylePiece{0, 4, true, false}));
    EXPECT_EQ(pieces[1], (MentionStylePiece{4, 5, false, false}));
    EXPECT_EQ(pieces[2], (MentionStylePiece{5, 8, false, true}));
    // Without the composing mark the space and "abc" merge into one plain piece, 4 to 8.
    EXPECT_EQ(mentionStylePieces(v, ctrl.runs(), false).size(), 2u);
    // With no mentions the list is empty, even while a composition is open.
    EXPECT_TRUE(mentionStylePieces(v, {}, true).empty());
    EXPECT_EQ(kMentionRunColor.rgba(), 0xFFFF812Au);
}

TEST(ComposerTriggersTest, AtOpensAnywhereSlashOnlyAfterABoundary)
{
    struct Case {
        QString text;
        int caret;
        // Start of the trigger already open before the edit, or empty when none is.
        std::optional<int> current;
        std::optional<int> mention;
        std::optional<int> slash;
    };
    // An open mention closes at a space but not at a line break. A slash opens at the start, after
    // a space, a bracket or a Chinese character, but not after a Latin letter, a digit, a colon or
    // a dot, which keeps paths and addresses from opening the picker. A caret of -1 opens nothing.
    const std::vector<Case> cases = {
        {"@", 1, {}, 0, {}},
        {"a@", 2, {}, 1, {}},
        {"@al", 3, 0, 0, {}},
        {"@al ", 4, 0, {}, {}},
        {"@al\nx", 5, 0, 0, {}},
        {"/", 1, {}, {}, 0},
        {"a/", 2, {}, {}, {}},
        {"1/", 2, {}, {}, {}},
        {"x:/", 3, {}, {}, {}},
        {"x./", 3, {}, {}, {}},
        {QString::fromUtf8("中/"), 2, {}, {}, 1},
        {"hi /", 4, {}, {}, 3},
        {"(/", 2, {}, {}, 1},
        {"@", -1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto slashCurrent = c.current;
        EXPECT_EQ(computeMentionTrigger(c.caret, c.current, c.text), c.mention) << c.text.toStdString();
        // Where a trigger is already open, it is a mention, so asking for a slash would make no
        // sense there.
        if (!c.current) {
            EXPECT_EQ(computeSlashTrigger(c.caret, slashCurrent, c.text), c.slash) << c.text.toStdString();
        }
    }
    // An open slash trigger stays while its query has no space.
    EXPECT_EQ(computeSlashTrigger(3, 0, "/ne"), 0);
    EXPECT_EQ(computeSlashTrigger(4, 0, "/ne "), std::nullopt);
    // The open trigger keeps its kind; "@" is looked for before "/".
    EXPECT_EQ(computeComposerTrigger(std::nullopt, 1, "@", true, true), (ComposerTrigger{0, ComposerTriggerKind::mention}));
    // With mentions switched off "@" opens nothing, while "/" still works on the next line.
    EXPECT_EQ(computeComposerTrigger(std::nullopt, 1, "@", false, true), std::nullopt);
    EXPECT_EQ(computeComposerTrigger(std::nullopt, 1, "/", false, true), (ComposerTrigger{0, ComposerTriggerKind::slash}));
    // The query is the text between the trigger character and the caret: offsets 4 to 6 here.
    EXPECT_EQ(composerTriggerQuery({3, ComposerTriggerKind::mention}, 6, "hi @an"), "an");
}

TEST(ComposerTriggersTest, WriteAfterComposingWaitsForTheCompositionOnce)
{
    MentionTextEditingController ctrl;
    int runs = 0;
    writeAfterComposing(ctrl, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    // The last two numbers mark 0 to 1 as composing. A write now would break into the input
    // method's unfinished text, so the callback is held back.
    ctrl.setValue({"n", 1, 0, 1});
    writeAfterComposing(ctrl, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    ctrl.setValue({"ni", 2, 0, 2});
    EXPECT_EQ(runs, 1);
    // A value without a composing range ends the composition and releases the waiting callback.
    // The edit after it must not run it again.
    ctrl.setValue({QString::fromUtf8("你"), 1});
    EXPECT_EQ(runs, 2);
    ctrl.setValue({QString::fromUtf8("你a"), 2});
    EXPECT_EQ(runs, 2);
}

TEST(PickerRulesTest, KeysPlacementHighlightAndEveryone)
{
    using A = PickerKeyAction;
    using K = PickerKey;
    // The flags are tested in order. A false first flag or a true second one hands the key back
    // untouched. The third stands for an open row menu, where escape closes that menu and the
    // other keys are swallowed, so they reach neither the list nor the text.
    EXPECT_EQ(pickerKeyAction(false, false, false, K::enter), A::notHandled);
    EXPECT_EQ(pickerKeyAction(true, true, false, K::enter), A::notHandled);
    EXPECT_EQ(pickerKeyAction(true, false, true, K::down), A::swallow);
    EXPECT_EQ(pickerKeyAction(true, false, true, K::other), A::swallow);
    EXPECT_EQ(pickerKeyAction(true, false, true, K::escape), A::closeRowMenu);
    EXPECT_EQ(pickerKeyAction(true, false, false, K::enter), A::pick);
    EXPECT_EQ(pickerKeyAction(true, false, false, K::escape), A::close);
    EXPECT_EQ(pickerKeyAction(true, false, false, K::other), A::notHandled);

    // The left edge is kept between 12 and the width minus 292. The limits meet at 304, and at 305
    // the upper one gives 305 - 292 = 13.
    EXPECT_EQ(pickerCardLeft(304, QPoint(200, 0)), 12);
    EXPECT_EQ(pickerCardLeft(305, QPoint(200, 0)), 13);
    EXPECT_EQ(pickerCardLeft(800, QPoint(700, 0)), 800 - 292);
    EXPECT_EQ(pickerCardLeft(800, QPoint(2, 0)), 12);
    EXPECT_EQ(pickerCardLeft(800, std::nullopt), 12);
    // The caret takes precedence over the second anchor: 600 - 500 + 8 = 108. Without a caret, 480
    // gives 600 - 480 + 8 = 128.
    EXPECT_EQ(pickerCardBottomOffset(600, QPoint(10, 500), 480), 108);
    EXPECT_EQ(pickerCardBottomOffset(600, std::nullopt, 480), 128);
    EXPECT_EQ(pickerCardBottomOffset(600, std::nullopt, std::nullopt, 10), 98);

    EXPECT_EQ(quickPhrasePopoverOrigin({100, 100}, {280, 200}, {800, 600}), QPoint(108, 108));
    // Opening 8 beyond the click would leave the window, so the popover flips to the other side:
    // 700 - 280 - 8 = 412 and 500 - 200 - 8 = 292.
    EXPECT_EQ(quickPhrasePopoverOrigin({700, 500}, {280, 200}, {800, 600}), QPoint(412, 292));
    EXPECT_EQ(quickPhrasePopoverOrigin({5, 5}, {280, 200}, {300, 600}), QPoint(16, 24));

    // -1 means no highlight: down enters at the first row and up at the last. Moving past the end
    // stays there instead of wrapping.
    EXPECT_EQ(movePickerHighlight(-1, 1, 3), 0);
    EXPECT_EQ(movePickerHighlight(-1, -1, 3), 2);
    EXPECT_EQ(movePickerHighlight(2, 1, 3), 2);
    EXPECT_EQ(movePickerHighlight(-1, 1, 0), -1);
    // Row 6 ends at 7 * 41 = 287, below the view of 220, so the list scrolls by the 67 that are
    // missing. Row 1 starts at 41, above the offset of 100, so it scrolls back to 41. Row 3 spans
    // 123 to 164, already in view, and needs no scroll.
    EXPECT_EQ(pickerScrollTarget(6, kMemberRowPitch, 0, 220, 400), 6 * 41 + 41 - 220.0);
    EXPECT_EQ(pickerScrollTarget(1, kMemberRowPitch, 100, 220, 400), 41.0);
    EXPECT_EQ(pickerScrollTarget(3, kMemberRowPitch, 100, 220, 400), std::nullopt);

    // "ALL" and the Chinese words are not part of the label passed in, so they match besides it,
    // and case is ignored. "人" shows that a match need not be at the start.
    for (const char* q : {"", "a", "al", "ALL", "Every", "所有", "人"}) EXPECT_TRUE(mentionMatchesEveryone(QString::fromUtf8(q), "Everyone")) << q;
    for (const char* q : {"alx", "bob"}) EXPECT_FALSE(mentionMatchesEveryone(q, "Everyone")) << q;
}
