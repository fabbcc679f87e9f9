// The anchored menu button with its plus menu, and the tile grid's width arithmetic.
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/core/widgets/shared/tile_grid_metrics.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>

namespace {

class AnchoredMenusTest : public KitTest {
protected:
    // Looks the menu up anew on every call instead of storing it, so it follows what is open in
    // the window now.
    DesktopContextMenu* menu() const { return openDesktopContextMenu(&window_); }
};

} // namespace

TEST(TileGrid, SolvesTheWidthsOfTheExamples)
{
    struct Case {
        int columns;
        bool spread;
        double width;
        double inset;
        double wantInset;
        double wantTile;
    };
    // First row: 400 - 2 x 20 - 56 = 304 is shared by 3 steps of 101.33, which leaves tiles of
    // 89.33 after a 12 gap. The inset gives up half of what a tile has beyond 56: 20 - 16.67 =
    // 3.33. Check: 2 x 3.33 + 4 x 89.33 + 3 x 12 = 400. In the five-column row the same sum would
    // make the inset negative, so it stays 0 and the tiles share the rest: (600 - 4 x 12) / 5 =
    // 110.4. Without spreading a tile is 76 wide.
    const Case cases[] = {
        {4, true, 400, 20, 20 - (304.0 / 3 - 12 - 56) / 2, 304.0 / 3 - 12},
        {4, true, 400, 60, 60 - (224.0 / 3 - 12 - 56) / 2, 224.0 / 3 - 12},
        {5, true, 600, 0, 0, 110.4},
        {1, true, 300, 6, 0, 76},
        {4, false, 400, 20, 10, 76},
    };
    for (const Case& c : cases) {
        const TileGridMetrics m = solveTileGrid(c.columns, c.spread, c.width, c.inset);
        EXPECT_NEAR(m.tileWidth, c.wantTile, 1e-9) << c.columns << " " << c.width << " " << c.inset;
        EXPECT_NEAR(m.horizontalInset, c.wantInset, 1e-9) << c.columns << " " << c.width << " " << c.inset;
    }
    EXPECT_NEAR(solveTileGrid(4, true, 400, 20).horizontalInset, 3.33, 0.01);
    EXPECT_NEAR(solveTileGrid(4, true, 400, 60).tileWidth, 62.67, 0.01);
}

TEST_F(AnchoredMenusTest, PlusMenuOpensItsPagesAsSheetsTitledWithTheirLabels)
{
    // Only the group page is supplied, so the second row is still listed but cannot be chosen.
    auto* plus = add(new PlusActionsMenu({.createGroupPage = [] { return new QLabel("group page"); }}));
    EXPECT_EQ(plus->button()->toolTip(), "More");
    QTest::mouseClick(plus->button(), Qt::LeftButton);
    ASSERT_NE(menu(), nullptr);
    ASSERT_EQ(menu()->rows().size(), 2);
    EXPECT_EQ(menu()->rows()[0]->item().label, "Create group");
    EXPECT_EQ(menu()->rows()[1]->item().label, "Add friend");
    EXPECT_FALSE(menu()->rows()[1]->item().enabled) << "no add-friend page injected";
    EXPECT_EQ(menu()->pos(), plus->button()->mapTo(&window_, QPoint(0, plus->button()->height()))) << "opens under the button";
    QTest::mouseClick(menu()->rows()[0], Qt::LeftButton);
    const QList<DesktopModalSheet*> sheets = DesktopModalSheet::openIn(&window_);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0]->controller()->title(), "Create group");
    EXPECT_EQ(qobject_cast<QLabel*>(sheets[0]->stack()->top())->text(), "group page");
    sheets[0]->closeWith();
}
