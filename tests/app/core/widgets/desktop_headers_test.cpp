// Headers, app bars and the menu region: preferred sizes, when text actions act, the card
// header's hover, and that a region's menu is built at the secondary click.
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

class DesktopHeadersTest : public KitTest {};

// A control of a fixed preferred size.
class SizedBox : public QWidget {
public:
    explicit SizedBox(QSize size) : size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

} // namespace

TEST_F(DesktopHeadersTest, AppBarHeightAddsItsBottom)
{
    auto* plain = add(new FrostedAppBar({.title = new QLabel("Title")}));
    auto* tabbed = add(new FrostedAppBar({.title = new QLabel("Title"), .bottom = new SizedBox({100, 48})}));
    EXPECT_EQ(plain->preferredHeight(), 44);
    // The toolbar's 44 plus the 48 that the bottom widget asks for.
    EXPECT_EQ(tabbed->preferredHeight(), 92);
    EXPECT_EQ(add(new DesktopColumnHeader("Chats", nullptr))->height(), 44);
}

// A title block whose second line appears after the bar was placed (a status under a name)
// is placed again, whole and centred in the bar.
TEST_F(DesktopHeadersTest, AppBarPlacesItsTitleAgainWhenTheTitleGrows)
{
    auto* title = new QWidget;
    auto* column = new QVBoxLayout(title);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel("Name"));
    auto* status = new QLabel("Typing…");
    status->hide();
    column->addWidget(status);
    add(new FrostedAppBar({.title = title, .centerTitle = true}));
    // Taken while the status is still hidden, as the height to compare with once the second line
    // shows.
    const int oneLine = title->height();
    status->show();
    // Showing the label only posts a layout request, and handling one request can post the next
    // one further up. Several rounds let the new size travel from the column to the bar.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_GT(title->height(), oneLine);
    EXPECT_EQ(title->height(), title->sizeHint().height());
    EXPECT_GE(title->y(), 0);
    const int barHeight = AppBarLook::kToolbarHeight;
    EXPECT_LE(title->geometry().bottom(), barHeight - 1);
    // Compares the space above with the space below. QRect::bottom() is the last row inside, hence
    // the - 1: in a bar of 44, a title from 4 to 38 has 4 above and 5 below. An odd remainder
    // cannot be split evenly, so 1 is allowed.
    EXPECT_LE(std::abs(title->y() - (barHeight - title->geometry().bottom() - 1)), 1) << "centred";
    EXPECT_EQ(status->geometry().bottom(), title->height() - 1) << "the second line is not cut";
}

TEST_F(DesktopHeadersTest, TextActionActsOnlyWithAnActionAndNotBusy)
{
    struct Case {
        bool hasAction;
        bool busy;
        bool runs;
    };
    const Case cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        int runs = 0;
        std::function<void()> tap;
        // Without an action the function stays empty, which the button must take as disabled
        // rather than try to call.
        if (c.hasAction) tap = [&] { ++runs; };
        auto* action = add(new AppBarTextAction("Save", tap, c.busy));
        QTest::mouseClick(action, Qt::LeftButton);
        EXPECT_EQ(runs, c.runs ? 1 : 0);
        const AppPalette& p = AppPaletteContext::palette(action);
        // The colour tells a usable action from a missing one, so it is compared only while the
        // label is not replaced by the spinner.
        if (!c.busy) EXPECT_EQ(action->labelColor(), c.hasAction ? p.accent() : p.textTertiary());
        EXPECT_EQ(action->findChild<QWidget*>()->isVisible(), c.busy) << "the spinner shows while busy";
    }
}

TEST_F(DesktopHeadersTest, CardHeaderLaysOutTheSameHoveredOrNot)
{
    for (bool withTrailing : {false, true}) {
        auto* header = add(new DesktopAgentCardHeader(new SizedBox({40, 40}), "Agent", "idle",
                                                      withTrailing ? new SizedBox({24, 24}) : nullptr));
        // Geometries are collected in the order of the child tree, so the two lists can be
        // compared item by item. A child that was added, removed or moved on hover would make them
        // differ.
        QList<QRect> before;
        for (QWidget* w : header->findChildren<QWidget*>()) before.append(w->geometry());
        header->setHovered(true);
        QApplication::processEvents();
        QList<QRect> after;
        for (QWidget* w : header->findChildren<QWidget*>()) after.append(w->geometry());
        EXPECT_EQ(before, after);
        // Holds in both rounds, with a trailing widget and without one.
        EXPECT_EQ(header->trailingOpacity(), 1.0);
    }
}

TEST_F(DesktopHeadersTest, MenuRegionBuildsItsItemsAtTheSecondaryClick)
{
    QString state = "first";
    int builds = 0;
    auto* child = new QLabel("Card");
    // The builder reads state by reference each time it runs. Since the text changes after the
    // region is made, finding "second" in the menu shows that the list was not built ahead of
    // time.
    add(new DesktopMenuRegion(child, [&] {
        ++builds;
        return QList<ContextMenuItem>{{.label = state}};
    }));
    QTest::mouseClick(child, Qt::LeftButton);
    EXPECT_EQ(builds, 0) << "primary clicks pass through";
    state = "second";
    // A press without a release: the menu has to be open by then, without waiting for the full
    // click.
    QTest::mousePress(child, Qt::RightButton);
    ASSERT_NE(openDesktopContextMenu(&window_), nullptr);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(openDesktopContextMenu(&window_)->rows().first()->item().label, "second");
    top()->close();
}
