// The settings panel kit in a real window: pop-up rows, switch rows, copy rows and the scaffold.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QClipboard>
#include <QLabel>

namespace {

// A clipboard that refuses every copy, as while another program holds it.
class PanelHeldClipboard final : public ClipboardPort {
public:
    // Fails on every call, the retry included, and counts the calls so that a test can tell one
    // attempt from two.
    bool trySet(const QString&) override
    {
        ++tries;
        return false;
    }
    int tries = 0;
};

// A clipboard that takes every copy and counts them.
class PanelCountingClipboard final : public ClipboardPort {
public:
    // Keeps each text in order, so a test sees both how often a copy happened and what was copied.
    bool trySet(const QString& text) override
    {
        copies << text;
        return true;
    }
    QStringList copies;
};

class SettingsPanelKitTest : public KitTest {
protected:
    // Looks the menu up anew on each call. A null result is how the tests tell that no menu is
    // open, so the pointer is checked before it is used.
    DesktopContextMenu* menu() const { return openDesktopContextMenu(&window_); }
    void settle()
    {
        // Several rounds, because handling one event can post another. This does not move the test
        // clock: timed steps need clock_.advance() first and settle() after it.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // The middle option has an empty value, so an empty string is a real choice here and must not
    // be read as "nothing chosen".
    QList<PanelPopupOption> efforts() const { return {{"low", "Low"}, {"", "Default"}, {"high", "High"}}; }
};

// Each case opens the menu from the row, compares the checked entries, clicks one and looks at
// what was reported. The click must close the menu whether or not the value changes.
TEST_F(SettingsPanelKitTest, PopupRowShowsTheCurrentLabelChecksItAndReportsOnlyOtherChoices)
{
    struct Case {
        QString value;
        QString shown;
        int checkedRow; // -1: none
        int clickRow;
        QStringList reported;
    };
    // In the last case "medium" matches none of the options, so the button falls back to the raw
    // value. Clicking entry 1 then reports the empty string, which is a change like any other.
    const Case cases[] = {
        {"high", "High", 2, 0, {"low"}},
        {"high", "High", 2, 2, {}}, // the current choice only closes the menu
        {"", "Default", 1, 2, {"high"}},
        {"medium", "medium", -1, 1, {""}}, // no option matches: the raw value, no check
    };
    for (const Case& c : cases) {
        QStringList reported;
        // The callback refers to this pass's list, so the row is deleted at the end of the pass,
        // before the list goes out of scope.
        auto* row = add(new PanelPopupRow({.label = "Reasoning effort", .options = efforts(), .value = c.value,
                                           .onChanged = [&](const QString& v) { reported << v; }}));
        EXPECT_EQ(row->button()->label()->text(), c.shown);
        // No width was given, so this is the default. The disabled row further down passes its own
        // buttonWidth.
        EXPECT_EQ(row->button()->width(), 200);
        // The click lands on the row's ink, not on the button: the whole row opens the menu.
        QTest::mouseClick(row->shell()->ink(), Qt::LeftButton);
        ASSERT_NE(menu(), nullptr) << c.value.toStdString();
        // Opened under the button, left edges aligned.
        const QPoint buttonBottomLeft = row->button()->mapTo(&window_, QPoint(0, row->button()->height()));
        EXPECT_EQ(menu()->mapTo(&window_, QPoint(0, 0)).x(), buttonBottomLeft.x());
        // Collects the index of every checked entry instead of testing the expected one, so a
        // second, stray check mark would fail the comparison too.
        QList<int> checked;
        for (int i = 0; i < menu()->rows().size(); ++i)
            if (menu()->rows()[i]->item().checked) checked << i;
        EXPECT_EQ(checked, c.checkedRow < 0 ? QList<int>{} : QList<int>{c.checkedRow}) << c.value.toStdString();
        QTest::mouseClick(menu()->rows()[c.clickRow], Qt::LeftButton);
        // Lets the menu finish closing before the lookup below, which expects to find none.
        settle();
        EXPECT_EQ(menu(), nullptr);
        EXPECT_EQ(reported, c.reported) << c.value.toStdString();
        delete row;
    }
}

TEST_F(SettingsPanelKitTest, ADisabledPopupRowIsAtHalfOpacityAndOpensNothing)
{
    int changes = 0;
    auto* row = add(new PanelPopupRow({.label = "Character", .options = efforts(), .value = "low",
                                       .onChanged = [&](const QString&) { ++changes; }, .disabled = true,
                                       .buttonWidth = 116}));
    EXPECT_DOUBLE_EQ(row->shell()->contentOpacity(), 0.5);
    EXPECT_FALSE(row->shell()->ink()->interactive());
    // Two ways in are tried: the mouse, and a direct call of open(). The disabled state must stop
    // both, not just the pointer.
    QTest::mouseClick(row->shell()->ink(), Qt::LeftButton);
    row->open();
    settle();
    EXPECT_EQ(menu(), nullptr);
    EXPECT_EQ(changes, 0);
}

TEST_F(SettingsPanelKitTest, ToggleRowFlipsFromTheRowAndTheSwitchButABusyOneIgnoresBoth)
{
    for (const bool busy : {false, true}) {
        QList<bool> reported;
        auto* row = add(new PanelToggleRow(
            {.title = "Heartbeat", .value = true, .onChanged = [&](bool v) { reported << v; }, .busy = busy}));
        EXPECT_EQ(row->toggle()->busy(), busy);
        // 52 * 0.8 is 41.6 and 32 * 0.8 is 25.6, so both sides are rounded up to whole pixels, 42
        // and 26.
        EXPECT_EQ(row->toggle()->size(), QSize(42, 26)) << "the switch at 0.8 of 52 x 32";
        // Clicks near the row's left end, away from the switch, so that the row itself has to
        // handle it. The next click goes to the switch directly.
        QTest::mouseClick(row->ink(), Qt::LeftButton, {}, QPoint(20, row->ink()->height() / 2));
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
        // Both reports are false because the row does not keep the new state: it reports the
        // opposite of the value it was given, true, until its owner supplies another. A row that
        // flipped itself would report false, then true.
        EXPECT_EQ(reported, busy ? QList<bool>{} : QList<bool>({false, false})) << busy;
        delete row;
    }
}

TEST_F(SettingsPanelKitTest, CopyRowAcknowledgesOnlyACopyThatReachedTheClipboard)
{
    int taps = 0;
    // A known text to start from, so finding "ag-71" later proves that the row wrote it.
    QGuiApplication::clipboard()->setText("before");
    // Given both a tap action and a copy text, the row must copy and leave the action alone, which
    // the zero taps at the end confirm.
    auto* row = add(new PanelInfoRow(
        {.label = "Agent id", .value = "ag-71", .onTap = [&] { ++taps; }, .copyText = "ag-71", .monospace = true}));
    ASSERT_NE(row->ackSwap(), nullptr);
    EXPECT_NE(row->findChild<CopyAckGlyph*>("panel-copy-glyph"), nullptr);

    // Held clipboard: the retry fails, the busy snack shows, no check mark.
    {
        // Declared before the scoped port that refers to it, so it is destroyed after it. The
        // closing brace ends the scope, and the next click no longer goes to the refusing
        // clipboard.
        PanelHeldClipboard held;
        ScopedClipboardPort use(held);
        QTest::mouseClick(row->ink(), Qt::LeftButton);
        // The second attempt waits on the test clock; advancing by the retry delay is what lets it
        // run.
        clock_.advance(KitLook::kClipboardRetryMs);
        settle();
        // One attempt at the click and one after the delay, with no further retries.
        EXPECT_EQ(held.tries, 2);
        EXPECT_FALSE(row->acknowledged());
        EXPECT_EQ(row->findChild<CopyAckGlyph*>("panel-copy-check"), nullptr);
        ASSERT_NE(page_->findChild<AppSnackBar*>(), nullptr);
        EXPECT_EQ(page_->findChild<AppSnackBar*>()->type(), AppSnackType::error);
    }

    // A free clipboard: copied, acknowledged, and the glyph returns after the cycle.
    QTest::mouseClick(row->ink(), Qt::LeftButton);
    // No clock advance is needed here: the first attempt succeeds, so processing events is enough
    // for the acknowledgement.
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ag-71");
    EXPECT_TRUE(row->acknowledged());
    settle();
    EXPECT_NE(row->findChild<CopyAckGlyph*>("panel-copy-check"), nullptr);
    // The check mark goes away with time, so the whole acknowledgement cycle must pass before the
    // row is back at rest.
    clock_.advance(KitLook::kAckCycleMs);
    settle();
    EXPECT_FALSE(row->acknowledged());
    // Neither the failed copy nor the successful one fell through to the tap action.
    EXPECT_EQ(taps, 0);
}

TEST_F(SettingsPanelKitTest, AnEmptyCopyTextCopiesNothingAndAPlainRowRunsItsTap)
{
    QGuiApplication::clipboard()->setText("before");
    // The copy text is given but empty. The row still has its copy glyph, yet it is not
    // interactive, since there is nothing to put on the clipboard.
    auto* empty = add(new PanelInfoRow({.label = "Token", .value = "", .copyText = QString()}));
    EXPECT_NE(empty->findChild<CopyAckGlyph*>(), nullptr);
    EXPECT_FALSE(empty->ink()->interactive());
    QTest::mouseClick(empty->ink(), Qt::LeftButton);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_FALSE(empty->acknowledged());

    int taps = 0;
    auto* plain = add(new PanelInfoRow({.label = "Model", .value = "m-1", .onTap = [&] { ++taps; }}));
    // Without a copy text the row has no acknowledgement swap at all, so a caller must expect null
    // here.
    EXPECT_EQ(plain->ackSwap(), nullptr);
    EXPECT_EQ(plain->valueText(), "m-1");
    QTest::mouseClick(plain->ink(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // Neither an action nor a copy text, so the row does not react to the pointer.
    auto* still = add(new PanelInfoRow({.label = "Host", .value = "h"}));
    EXPECT_FALSE(still->ink()->interactive());
}

// A row with an action is read by what it shows: plain texts as they stand, markup-like
// characters and all (a nickname or a bio is the user's own text).
TEST_F(SettingsPanelKitTest, ATappableRowIsNamedByItsTextsAsTheyStand)
{
    struct Case {
        const char* label;
        const char* value;
        const char* name;
    };
    // The name is the label and the value joined by a comma. Tags and entities stay as typed; only
    // white space is simplified, so in the last row the line break and the double space each
    // become one space.
    const Case cases[] = {
        {"Model", "m-1", "Model, m-1"},
        {"Bio", "R&D <beta> &amp; more", "Bio, R&D <beta> &amp; more"},
        {"Owner", "Ada <b>Lovelace</b>", "Owner, Ada <b>Lovelace</b>"},
        {"Note", "two\nlines  apart", "Note, two lines apart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The empty action is there to make the row tappable, as it is the name of a row with an
        // action that is tested.
        auto* row = add(new PanelInfoRow({.label = c.label, .value = c.value, .onTap = [] {}}));
        EXPECT_EQ(row->ink()->accessibleName(), QString::fromUtf8(c.name));
        delete row;
    }
}

TEST_F(SettingsPanelKitTest, ScaffoldShowsTheBottomBarOnlyWithABottomAction)
{
    auto* plain = add(new PanelScaffold(new PanelHeader("Agent"), {new PanelSectionTitle("General"),
                                                                   new PanelCard({new PanelFootNote("Saved on change")})}));
    EXPECT_EQ(plain->bottomBar(), nullptr);
    EXPECT_EQ(plain->findChild<DesktopModalFooter*>(), nullptr);
    // Built first and handed to the scaffold as its bottom action. The pointer is kept to measure
    // where the button ends up.
    auto* save = AppButton::primary("Save", [] {});
    // The header may be null. This scaffold differs from the first in having a bottom action, and
    // that is what makes the bar appear.
    auto* dirty = add(new PanelScaffold(nullptr, {new PanelCard({new PanelActionRow({.title = "Reset", .danger = true})})},
                                        save));
    ASSERT_NE(dirty->bottomBar(), nullptr);
    // The layout has to run before positions mean anything. The button's right edge is then
    // expected 16 short of the bar's right end.
    settle();
    // The main control sits at the bar's right end.
    EXPECT_EQ(save->mapTo(dirty->bottomBar(), QPoint(save->width(), 0)).x(), dirty->bottomBar()->width() - 16);
    auto* danger = dirty->findChild<PanelActionRow*>();
    EXPECT_EQ(danger->titleLabel()->text(), "Reset");
}

TEST_F(SettingsPanelKitTest, InfoValueRowReactsOnlyWithAnActionAndCopiesThroughTheKit)
{
    auto* still = add(new InfoValueRow({.label = "Members", .value = "12"}));
    EXPECT_FALSE(still->interactive());
    // No action means no glyph either, so the row does not look tappable.
    EXPECT_EQ(still->findChild<PanelGlyph*>(), nullptr);

    int taps = 0;
    auto* tap = add(new InfoValueRow({.label = "Notice", .value = "None", .onTap = [&] { ++taps; }}));
    QTest::mouseClick(tap, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    ASSERT_NE(tap->findChild<PanelGlyph*>(), nullptr);
    EXPECT_EQ(tap->findChild<PanelGlyph*>()->kind(), PanelGlyphKind::chevronRight);

    // A value widget survives the acknowledgement's rebuilds.
    QPointer<QLabel> badge = new QLabel("owner");
    // The row takes in a label made by the caller. The QPointer turns null if that label is
    // destroyed, which shows whether a rebuild deleted it instead of moving it.
    auto* copy = add(new InfoValueRow({.label = "Group id", .value = "g-9", .copyText = "g-9", .valueWidget = badge}));
    QTest::mouseClick(copy, Qt::LeftButton);
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "g-9");
    EXPECT_TRUE(copy->acknowledged());
    // Both changes of the row have to happen, to the acknowledged state and back, before the label
    // is checked.
    clock_.advance(KitLook::kAckCycleMs);
    settle();
    EXPECT_FALSE(copy->acknowledged());
    // Checked first, because the ancestor test below needs a label that still exists. Together
    // they show that it is alive and still inside the row, not merely detached.
    ASSERT_FALSE(badge.isNull());
    EXPECT_TRUE(copy->isAncestorOf(badge));
}

TEST_F(SettingsPanelKitTest, EditableRowOffersOneOrManyLinesAndStopsAtItsLength)
{
    // The last two arguments are the number of lines and the longest length. With one line the row
    // is a single-line field, and typing eight letters keeps the first five.
    auto* name = add(new PanelEditableRow("Name", "", "Your name", 1, 5));
    EXPECT_FALSE(name->multiLine());
    name->field()->setFocus();
    QTest::keyClicks(name->field(), "abcdefgh");
    EXPECT_EQ(name->text(), "abcde");
    auto* bio = add(new PanelEditableRow("Bio", "", "About you", 3, 6));
    EXPECT_TRUE(bio->multiLine());
    bio->field()->setFocus();
    QTest::keyClicks(bio->field(), "line");
    // With several lines Return inserts a line break, and the break counts towards the length:
    // "line" is 4, the break makes 5, so of "more" only the "m" fits into 6.
    QTest::keyClick(bio->field(), Qt::Key_Return);
    QTest::keyClicks(bio->field(), "more");
    EXPECT_EQ(bio->text(), "line\nm");
}

TEST_F(SettingsPanelKitTest, SettingsMenuRowShowsHoverAndFocusAndRunsFromTheKeyboard)
{
    int taps = 0;
    auto* row = add(new SettingsMenuRow(QIcon(), "Privacy", [&] { ++taps; }, true));
    EXPECT_NE(row->findChild<QWidget*>("settings-row-dot"), nullptr);
    // Focus is given with the Tab reason, as keyboard navigation would, and the outline must show
    // for it.
    row->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(row->ink()->outlined());
    // The key goes to the row, which holds the focus, and the click goes to its ink. Each path
    // runs the action once, hence two taps.
    QTest::keyClick(row, Qt::Key_Return);
    QTest::mouseClick(row->ink(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);
}

} // namespace

TEST_F(SettingsPanelKitTest, InfoValueRowCopiesOnALongPressOnceAndAShortTapAsBefore)
{
    PanelCountingClipboard board;
    // Replaces the clipboard until the test ends. The counting clipboard is declared first because
    // it must outlive this object.
    ScopedClipboardPort use(board);
    auto* copy = add(new InfoValueRow({.label = "Group id", .value = "g-9", .copyText = "g-9"}));
    // Press and release are sent apart so that the clock can move while the button is down.
    QTest::mousePress(copy, Qt::LeftButton);
    // Stops one millisecond short of the limit; the single millisecond further down then crosses
    // it. This pins the exact moment of the copy.
    clock_.advance(PanelLook::kLongPressMs - 1);
    settle();
    EXPECT_TRUE(board.copies.isEmpty()) << "not yet a long press";
    clock_.advance(1);
    settle();
    EXPECT_EQ(board.copies, QStringList{"g-9"}) << "copied while still held";
    EXPECT_TRUE(copy->acknowledged());
    QTest::mouseRelease(copy, Qt::LeftButton);
    settle();
    EXPECT_EQ(board.copies.size(), 1) << "the release after a long press copies nothing more";

    QTest::mouseClick(copy, Qt::LeftButton);
    // Waits a full long press after a short click. A timer still running from that press would
    // fire now and make a third copy.
    clock_.advance(PanelLook::kLongPressMs);
    settle();
    EXPECT_EQ(board.copies.size(), 2) << "a short tap copies once, and no timer is left behind";

    // A row with a tap and no copy text keeps its tap however long it is held.
    int taps = 0;
    auto* tap = add(new InfoValueRow({.label = "Notice", .value = "None", .onTap = [&] { ++taps; }}));
    QTest::mousePress(tap, Qt::LeftButton);
    // Held for twice the long-press time. With no copy text the hold has no meaning of its own, so
    // the release still counts as one tap.
    clock_.advance(2 * PanelLook::kLongPressMs);
    QTest::mouseRelease(tap, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(board.copies.size(), 2);
}
