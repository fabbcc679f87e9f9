// Switches, segmented choices, toggle rows, option rows and the danger cell.
#include "app/core/widgets/shared/option_controls.h"
#include "app/core/widgets/shared/kit_look.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QEnterEvent>

namespace {

// Delivers a hover directly to the widget, so the result does not depend on where the real pointer
// is.
void hoverOver(QWidget* w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

class OptionControlTest : public KitTest {};

// Each combination of value and enabled state has its own thumb and track colours. A switch counts
// as enabled when it is given a callback.
TEST_F(OptionControlTest, SwitchColoursByStateAndIgnoresTapsWithoutActionOrWhileBusy)
{
    const AppPalette& p = AppPaletteContext::palette(page_);
    struct Case {
        bool value;
        bool enabled;
        QColor thumb;
        QColor track;
    };
    const Case cases[] = {
        {true, true, p.onAccent(), p.accent()},
        {false, true, p.textTertiary(), p.surfaceMuted()},
        {true, false, p.surface(), p.accentSoft()},
        {false, false, p.desktopSeparator(), p.surfaceMuted()},
    };
    for (const Case& c : cases) {
        int changes = 0;
        // Left empty for the disabled cases, since the absence of a callback is what disables the
        // switch.
        std::function<void(bool)> onChanged;
        if (c.enabled) onChanged = [&](bool) { ++changes; };
        auto* s = add(new AppSwitch(c.value, onChanged));
        EXPECT_EQ(s->thumbColor(), c.thumb);
        EXPECT_EQ(s->trackColor(), c.track);
        QTest::mouseClick(s, Qt::LeftButton);
        EXPECT_EQ(changes, c.enabled ? 1 : 0);
        s->setBusy(true);
        QTest::mouseClick(s, Qt::LeftButton);
        // The count stays as the first click left it, 1 or 0, because the click made while busy
        // adds nothing.
        EXPECT_EQ(changes, c.enabled ? 1 : 0) << "busy ignores taps";
        EXPECT_EQ(s->size(), QSize(52, 32));
        // The callback refers to this iteration's counter, so the switch must not outlive the loop
        // body.
        delete s;
    }
}

// Three controls share the same segments: one with a matching value, one whose value matches no
// segment, and one disabled. The first and third also share the list of changes.
TEST_F(OptionControlTest, SegmentedChoice)
{
    const QList<TriStateSegment> segments{{"all", "All"}, {"mentions", "Mentions"}, {"none", "None"}};
    QStringList changes;
    auto* control = add(new TriStateSegmented(segments, "all", [&](QString v) { changes << v; }));
    QTest::mouseClick(control->segments()[0], Qt::LeftButton);
    EXPECT_TRUE(changes.isEmpty()) << "the selected segment does nothing";
    QTest::mouseClick(control->segments()[2], Qt::LeftButton);
    EXPECT_EQ(changes, QStringList{"none"});

    // With no matching value nothing is selected, and every segment stays clickable, including the
    // first.
    auto* unmatched = add(new TriStateSegmented(segments, "other", [](QString) {}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(unmatched->isSelected(i));
        EXPECT_TRUE(unmatched->clickable(i));
    }
    auto* disabled = add(new TriStateSegmented(segments, "all", [&](QString v) { changes << v; }, true));
    QTest::mouseClick(disabled->segments()[1], Qt::LeftButton);
    // Still only the "none" from the first control; the click on the disabled one added nothing.
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(disabled->drawnOpacity(), 0.5);
}

TEST_F(OptionControlTest, ToggleRowThatIsBusyShowsTheSpinnerAndIgnoresTaps)
{
    for (const bool busy : {false, true}) {
        // An optional tells a callback that never ran apart from one that ran with false.
        std::optional<bool> changed;
        auto* row = add(new AudienceToggleRow({.label = "Members can invite", .value = false, .busy = busy,
                                               .onChanged = [&](bool v) { changed = v; }}));
        hoverOver(row);
        EXPECT_EQ(row->highlight()->highlighted(), !busy);
        EXPECT_FALSE(row->highlight()->outlined()) << "never a focus outline";
        EXPECT_EQ(row->cursor().shape(), busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
        EXPECT_EQ(row->toggle()->busy(), busy);
        // The click goes to the row itself and not to its toggle, so this checks that the whole
        // row acts as the tap target.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
        // The row starts at false and reports the opposite value, so a tap on the idle row yields
        // true.
        EXPECT_EQ(changed, busy ? std::nullopt : std::optional<bool>(true));
        delete row;
    }
}

// Being busy always shows the spinner and drops taps, but the text changes only when a busy label
// is supplied.
TEST_F(OptionControlTest, DangerCellBusyKeepsItsLabelUnlessGivenOne)
{
    struct Case {
        bool busy;
        std::optional<QString> busyLabel;
        QString shown;
    };
    for (const Case& c : {Case{false, std::nullopt, "Delete account"}, Case{true, std::nullopt, "Delete account"},
                          Case{true, QString("Deleting…"), "Deleting…"}}) {
        int taps = 0;
        auto* cell = add(new DangerActionCell({.label = "Delete account", .onTap = [&] { ++taps; }, .busy = c.busy, .busyLabel = c.busyLabel}));
        EXPECT_EQ(cell->shownLabel(), c.shown);
        EXPECT_EQ(cell->showsSpinner(), c.busy);
        QTest::mouseClick(cell, Qt::LeftButton);
        EXPECT_EQ(taps, c.busy ? 0 : 1);
        delete cell;
    }
}

// The icon is 18 wide with a gap of 8, so 26 of the 170 is taken and at most 144 is left for the
// label. The wrapped text must come out narrower than that, otherwise the icon would stand apart
// from the visible lines.
TEST_F(OptionControlTest, CenteredLabelTakesTheWidthOfItsWidestLine)
{
    auto* block = new CenteredIconLabel(new QWidget, "Remove this device from the account", kitFont(AppTextStyles::bodyMedium()), KitRoles::danger);
    block->resize(170, 60);
    const int w = block->labelWidthFor(170);
    EXPECT_LT(w, 170 - 26) << "the label wraps and is no wider than its lines";
    EXPECT_GT(w, 0);
    // Showing the block lays out its children, which the position check below relies on.
    block->show();
    EXPECT_EQ(block->label()->x(), block->icon()->x() + 18 + 8) << "the icon sits directly left of it";
    // The block was never added to the page, so the test frees it itself.
    delete block;
}

// Both rows share one counter, but only the unselected one is clicked, so one tap is expected.
TEST_F(OptionControlTest, OptionRowShowsItsCheckOnlyWhenSelected)
{
    int taps = 0;
    auto* on = add(new SelectableOptionRow("English", true, [&] { ++taps; }, true));
    auto* off = add(new SelectableOptionRow("Español", false, [&] { ++taps; }));
    EXPECT_TRUE(on->showsCheck());
    EXPECT_FALSE(off->showsCheck());
    // Taps are handled by the ink widget inside the row, so the click is sent there and not to the
    // row.
    QTest::mouseClick(off->findChild<DesktopRowInk*>(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

} // namespace
