/*
 * Opens the feed help overlay over the fixture's page, measures its panel in window coordinates,
 * then clicks on the panel and beside it. A coroutine waits on the route's result, so closing is
 * seen as that wait ending.
 */
#include "app/core/widgets/shared/feed_help_overlay.h"

#include "platform/widgets/modal_route.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/run_task.h"

#include <QLabel>

namespace {
class FeedHelpTest : public KitTest {};
} // namespace

TEST_F(FeedHelpTest, PanelSitsTopRightAndATapBesideItCloses)
{
    ModalRoute* route = openFeedHelpOverlay(page_, new QLabel("How the feed works"));
    QApplication::processEvents();
    ASSERT_EQ(top(), route);
    QWidget* panel = route->findChild<QWidget*>("feedHelpPanel");
    ASSERT_NE(panel, nullptr);
    const QRect box(panel->mapTo(&window_, QPoint(0, 0)), panel->size());
    EXPECT_EQ(box.width(), 340);
    EXPECT_EQ(box.top(), 72);
    // QRect::right() is left + width - 1: at 800 wide the panel spans 436 to 775, and 800 - 775 -
    // 1 = 24.
    EXPECT_EQ(window_.width() - box.right() - 1, 24);
    EXPECT_LE(box.bottom() + 1, window_.height() - 24);
    bool done = false;
    auto waiting = [&]() -> Task<void> {
        co_await route->result();
        done = true;
    };
    auto task = waiting();
    QWidget* layer = route->findChild<QWidget*>("feedHelpLayer");
    // The click is sent to the layer itself, so its position alone separates this tap from the one
    // beside the panel.
    QTest::mouseClick(layer, Qt::LeftButton, {}, panel->geometry().center());
    QApplication::processEvents();
    EXPECT_FALSE(route->isClosed()) << "a tap on the panel keeps it";
    QTest::mouseClick(layer, Qt::LeftButton, {}, {20, 300});
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
}
