// The action sheet and the adaptive action menu: height cap and scrolling, the sheet closing
// before its action runs, the title line of the menu, and the danger colour in both.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_action_sheet.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

class AppActionSheetTest : public KitTest {};

} // namespace

TEST_F(AppActionSheetTest, ManyActionsScrollWithinThreeQuartersOfTheWindow)
{
    QList<AppSheetAction> actions;
    // Thirty rows are meant to be taller than the cap, so the sheet has to scroll instead of
    // growing.
    for (int i = 0; i < 30; ++i) actions.append({.label = QString("Action %1").arg(i), .onTap = [] {}});
    fireAndForget("test.sheet", showAppActionSheet(page_, actions, QString("Title")));
    AppActionSheet* sheet = openAppActionSheet(&window_);
    ASSERT_NE(sheet, nullptr);
    EXPECT_LE(sheet->height(), int(window_.height() * 0.75));
    // QRect::bottom() is top + height - 1, so a sheet that touches the lower edge ends at the
    // window height minus one.
    EXPECT_EQ(sheet->geometry().bottom(), window_.height() - 1) << "along the bottom edge";
    EXPECT_GT(sheet->scroller()->verticalScrollBar()->maximum(), 0);
    top()->close();
}

TEST_F(AppActionSheetTest, SheetClosesBeforeItsActionRuns)
{
    // Starts as true so that an action that never runs fails the test as well; only the action
    // itself, finding no open sheet, can make it false.
    bool sheetOpenDuringAction = true;
    int runs = 0;
    fireAndForget("test.sheet", showAppActionSheet(page_, {{.label = "Keep"}, {.label = "Delete", .onTap = [&] {
                                                                ++runs;
                                                                sheetOpenDuringAction = openAppActionSheet(&window_) != nullptr;
                                                            }, .destructive = true, .selected = true}}));
    AppActionSheet* sheet = openAppActionSheet(&window_);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->rows()[1], Qt::LeftButton);
    // Read straight after the click with no event loop in between, so closing the sheet and
    // running the action both have to happen within the click.
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(sheetOpenDuringAction);
}

TEST_F(AppActionSheetTest, AdaptiveMenuLeadsWithTheTitleAndKeepsTheDangerColour)
{
    // With no actions at all the title is the only row: a hint that cannot be chosen. The height
    // of 40 leaves no room for a divider below it.
    fireAndForget("test.menu", showAdaptiveActionMenu(page_, {}, QString("Only title")));
    DesktopContextMenu* menu = openDesktopContextMenu(&window_);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->rows().size(), 1);
    EXPECT_TRUE(menu->rows()[0]->item().isHint);
    EXPECT_FALSE(menu->rows()[0]->item().enabled);
    EXPECT_EQ(menu->height(), 8 + 32) << "the trailing divider is cleaned away";
    top()->close();
    // Lets work posted by the close finish before the next menu is opened and looked up.
    QApplication::processEvents();

    fireAndForget("test.menu", showAdaptiveActionMenu(page_, {{.label = "Block", .onTap = [] {}, .destructive = true, .selected = true}}));
    menu = openDesktopContextMenu(&window_);
    ASSERT_NE(menu, nullptr);
    // This menu was opened without a title, so row 0 is the action itself and not a hint.
    ContextMenuRow* row = menu->rows()[0];
    EXPECT_EQ(row->labelColor(), AppPaletteContext::palette(row).danger());
    EXPECT_FALSE(row->item().checked) << "the selected mark is the sheet's only";
    top()->close();
}
