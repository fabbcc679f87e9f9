// The desktop context menu: cleaning of the list, placement next to the point, row metrics and
// text scale, the opening fade and shadow, and which ways of closing run the chosen action.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "platform/async/fire_and_forget.h"
#include "platform/motion/reduced_motion.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QGraphicsOpacityEffect>

namespace {

// Starts a menu and notes when its future completed.
class MenuRun {
public:
    explicit MenuRun(Task<void> task)
    {
        // The task and the flag are parameters, not captures, so the coroutine keeps its own
        // copies after this lambda is gone. Sharing the flag also lets a menu that ends later than
        // its MenuRun still write to valid memory.
        auto run = [](Task<void> t, std::shared_ptr<bool> done) -> Task<void> {
            co_await t;
            *done = true;
        };
        fireAndForget("test.menu", run(std::move(task), done_));
    }
    bool done() const { return *done_; }

private:
    std::shared_ptr<bool> done_ = std::make_shared<bool>(false);
};

// Without onTap the row has an empty function: it can be chosen, but there is nothing to run.
ContextMenuItem menuRow(QString label, std::function<void()> onTap = {}) { return {.label = std::move(label), .onTap = std::move(onTap)}; }

QStringList menuShape(const QList<ContextMenuItem>& items)
{
    QStringList out;
    for (const ContextMenuItem& item : items) out.append(item.isDivider ? QStringLiteral("-") : item.label);
    return out;
}

class DesktopContextMenuTest : public KitTest {
protected:
    // Looked up afresh on each call, so a test never holds on to a menu that has closed. It gives
    // null while none is open, which is why the tests assert on it before using rows.
    DesktopContextMenu* menu() const { return openDesktopContextMenu(&window_); }
    QPoint globalAt(QPoint local) const { return window_.mapToGlobal(local); }
    void clickRow(int index) { QTest::mouseClick(menu()->rowAt(index), Qt::LeftButton); }
    // The scale is set through a static call and would carry over into later tests. Resetting it
    // here also covers a test that stops early at a failed assertion.
    void TearDown() override { AppTextScale::setCurrent(1.0); }
};

} // namespace

TEST(ContextMenuCleaning, DropsLeadingTrailingAndRepeatedDividers)
{
    const auto d = ContextMenuItem::divider();
    struct Case {
        QList<ContextMenuItem> in;
        QStringList out;
    };
    const Case cases[] = {
        {{d, menuRow("A"), d, d, menuRow("B"), d}, {"A", "-", "B"}},
        {{d, d}, {}},
        {{}, {}},
        {{menuRow("A"), menuRow("B")}, {"A", "B"}},
        {{menuRow("A"), d, d, d}, {"A"}},
    };
    // For example, divider, A, divider, divider, B, divider becomes A, -, B, and a list of
    // dividers alone becomes empty.
    for (const Case& c : cases) EXPECT_EQ(menuShape(normalizeContextMenuItems(c.in)), c.out);
}

TEST_F(DesktopContextMenuTest, NothingToShowOpensNothing)
{
    MenuRun run(showDesktopContextMenu(page_, globalAt({50, 50}), {ContextMenuItem::divider(), ContextMenuItem::divider()}));
    // Cleaning leaves no rows, so the task completes at once, without any events being processed,
    // and a caller that awaits it is not left hanging.
    EXPECT_TRUE(run.done());
    EXPECT_EQ(top(), nullptr);
}

TEST_F(DesktopContextMenuTest, ShowsCleanedRowsAtTheirMetrics)
{
    MenuRun run(showDesktopContextMenu(page_, globalAt({50, 50}),
                                       {ContextMenuItem::divider(), menuRow("A"), ContextMenuItem::divider(),
                                        ContextMenuItem::divider(), menuRow("B"), ContextMenuItem::divider()}));
    ASSERT_NE(menu(), nullptr);
    ASSERT_EQ(menu()->rows().size(), 2);
    // Here rowAt counts dividers while rows() leaves them out: A is 0, the divider 1 and B 2.
    EXPECT_EQ(menu()->rowAt(1), nullptr) << "the one divider left sits between A and B";
    for (ContextMenuRow* row : menu()->rows()) {
        EXPECT_EQ(row->height(), 32);
        EXPECT_GE(row->width(), 160);
    }
    // Two rows of 32, a divider of 9 and 8 for the card itself make 81.
    EXPECT_EQ(menu()->height(), 8 + 32 + 9 + 32);
    EXPECT_EQ(menu()->pos(), QPoint(50, 50)) << "left half: opens to the right and down";
    QTest::keyClick(menu(), Qt::Key_Escape);
    EXPECT_TRUE(run.done());
}

TEST_F(DesktopContextMenuTest, PlacementFollowsTheOptions)
{
    struct Case {
        QPoint at;
        DesktopContextMenuOptions options;
        bool fromRight; // the menu's right edge at the point
        int top;
    };
    // Three rows make the card 8 + 3 * 32 = 104 high. Growing up from y 400 therefore puts its top
    // at 296, while the other two start at the point's own y. At x 600 the card opens to the left
    // unless alignLeft holds it to the right.
    const Case cases[] = {
        {{300, 400}, {.growUp = true}, false, 400 - 104},
        {{600, 100}, {}, true, 100},
        {{600, 100}, {.alignLeft = true}, false, 100},
    };
    for (const Case& c : cases) {
        MenuRun run(showDesktopContextMenu(page_, globalAt(c.at), {menuRow("A"), menuRow("B"), menuRow("C")}, c.options));
        ASSERT_NE(menu(), nullptr);
        EXPECT_EQ(menu()->y(), c.top);
        // QRect::right() is the last column inside the rectangle, one less than x plus width,
        // hence the + 1.
        EXPECT_EQ(c.fromRight ? menu()->geometry().right() + 1 : menu()->x(), c.at.x());
        top()->close();
        // Lets the closing finish before the next case opens its own menu in the same window.
        QApplication::processEvents();
    }
}

TEST_F(DesktopContextMenuTest, TextScaleIsCappedAt130Percent)
{
    AppTextScale::setCurrent(2.0);
    MenuRun run(showDesktopContextMenu(page_, globalAt({50, 50}), {menuRow("Large")}));
    ASSERT_NE(menu(), nullptr);
    ContextMenuRow* row = menu()->rows().first();
    EXPECT_DOUBLE_EQ(row->textScale(), 1.3);
    EXPECT_EQ(row->labelFont().pixelSize(), AppTextStyles::bodyMedium().font(1.3).pixelSize());
    // The label grows with the scale, but the row keeps its height, so the cap is what limits how
    // large the text gets within 32 pixels.
    EXPECT_EQ(row->height(), 32);
    top()->close();
}

TEST_F(DesktopContextMenuTest, OnlyAChosenEnabledRowRunsItsAction)
{
    // Each way runs against a fresh menu with an enabled row, a disabled row and a row without an
    // action. Two ways run an action, five close the menu, and the two aimed at the disabled row
    // must leave it open.
    enum class How { click, enter, disabledClick, disabledKey, esc, outside, noAction };
    for (How how : {How::click, How::enter, How::disabledClick, How::disabledKey, How::esc, How::outside, How::noAction}) {
        int runs = 0;
        ContextMenuItem off = menuRow("Off", [&] { ++runs; });
        off.enabled = false;
        MenuRun run(showDesktopContextMenu(page_, globalAt({50, 50}),
                                           {menuRow("On", [&] { ++runs; }), off, menuRow("Plain")}));
        ASSERT_NE(menu(), nullptr);
        switch (how) {
        case How::click: clickRow(0); break;
        case How::enter:
            // Nothing is marked on opening, so the first Down moves the focus to row 0. Return
            // then goes to the focused row, not to the card.
            QTest::keyClick(menu(), Qt::Key_Down);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case How::disabledClick: clickRow(1); break;
        case How::disabledKey:
            // Down twice skips the disabled row.
            QTest::keyClick(menu(), Qt::Key_Down);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            EXPECT_EQ(QApplication::focusWidget(), menu()->rowAt(2));
            break;
        case How::esc: QTest::keyClick(menu(), Qt::Key_Escape); break;
        // Goes to the overlay at a point far from the card, which opened at (50, 50). A secondary
        // click closes the menu just as Esc does.
        case How::outside: QTest::mouseClick(top(), Qt::RightButton, {}, QPoint(700, 500)); break;
        // A row without an action still counts as chosen: the menu closes and the counter stays at
        // 0.
        case How::noAction: clickRow(2); break;
        }
        const bool ran = how == How::click || how == How::enter;
        EXPECT_EQ(runs, ran ? 1 : 0) << int(how);
        const bool closed = how != How::disabledClick && how != How::disabledKey;
        EXPECT_EQ(run.done(), closed) << int(how);
        // The actions hold a reference to this round's counter, so a menu that is still open has
        // to go before the round ends.
        if (!closed) top()->close();
        QApplication::processEvents();
    }
}

TEST_F(DesktopContextMenuTest, ACallerRemovedMeanwhileGetsNoCallback)
{
    auto* caller = add(new QWidget);
    int runs = 0;
    MenuRun run(showDesktopContextMenu(caller, globalAt({50, 50}), {menuRow("A", [&] { ++runs; })}));
    ASSERT_NE(menu(), nullptr);
    // The menu belongs to the window, not to the caller, so it outlives it and can still be
    // clicked. The task must complete all the same, but the action is dropped, as it may refer to
    // things that went with the caller.
    delete caller;
    clickRow(0);
    EXPECT_TRUE(run.done());
    EXPECT_EQ(runs, 0);
}

TEST_F(DesktopContextMenuTest, FadesInOver150MsOverItsShadowAndOpensAtOnceUnderReducedMotion)
{
    QStringList ran;
    MenuRun run(showDesktopContextMenu(page_, globalAt({100, 100}),
                                       {menuRow("A", [&] { ran << "A"; }), menuRow("B"), menuRow("C")}));
    DesktopContextMenu* card = menu();
    ASSERT_NE(card, nullptr);
    // A card without the effect counts as fully opaque, since the effect is removed once the fade
    // has ended.
    auto opacity = [&] {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        return fade ? fade->opacity() : 1.0;
    };
    // Time moves only when the test advances clock_, so the fade stands at its first frame here
    // however slowly the test runs.
    EXPECT_EQ(card->openProgress(), 0.0);
    EXPECT_EQ(opacity(), 0.0);
    ASSERT_NE(card->shadow(), nullptr);
    EXPECT_EQ(card->shadow()->geometry(), card->geometry().adjusted(-10, -10, 10, 14)) << "deeper below than above";
    EXPECT_TRUE(card->shadow()->testAttribute(Qt::WA_TransparentForMouseEvents));

    clock_.advance(75);
    EXPECT_GT(card->openProgress(), 0.5) << "ease-out: more than half way at half time";
    EXPECT_LT(card->openProgress(), 1.0);
    EXPECT_DOUBLE_EQ(opacity(), card->openProgress());
    clock_.advance(75);
    EXPECT_EQ(card->openProgress(), 1.0);
    EXPECT_EQ(card->graphicsEffect(), nullptr) << "settled, the card paints without the effect";

    // The shadow darkens the page just below the card, and nothing further away.
    const QImage shot = window_.grab().toImage();
    // The first point is 4 pixels below the card, inside the shadow's reach of 14. The second is
    // 44 below and the last 64, both past its end, so these two must match exactly.
    const QPoint below = window_.mapFromGlobal(card->mapToGlobal(QPoint(card->width() / 2, card->height() + 4)));
    const QPoint far = below + QPoint(0, 40);
    EXPECT_LT(qGray(shot.pixel(below)), qGray(shot.pixel(far)) - 4);
    EXPECT_EQ(shot.pixel(far), shot.pixel(far + QPoint(0, 20)));
    clickRow(0);
    EXPECT_TRUE(run.done());
    EXPECT_EQ(ran, QStringList{"A"});

    // A row chosen while the card still fades runs as well.
    ran.clear();
    MenuRun early(showDesktopContextMenu(page_, globalAt({100, 100}), {menuRow("A", [&] { ran << "A"; })}));
    ASSERT_NE(menu(), nullptr);
    EXPECT_LT(menu()->openProgress(), 1.0);
    // The clock has not moved since this menu opened, so the click lands on a card that is still
    // at the start of its fade.
    clickRow(0);
    EXPECT_TRUE(early.done());
    EXPECT_EQ(ran, QStringList{"A"});

    // Has to be set before the menu opens, because the check is that it starts out settled. It is
    // a global switch and is put back below for later tests.
    setReducedMotion(true);
    MenuRun still(showDesktopContextMenu(page_, globalAt({100, 100}), {menuRow("A")}));
    ASSERT_NE(menu(), nullptr);
    EXPECT_EQ(menu()->openProgress(), 1.0);
    EXPECT_EQ(menu()->graphicsEffect(), nullptr);
    setReducedMotion(false);
    QTest::keyClick(menu(), Qt::Key_Escape);
    EXPECT_TRUE(still.done());
}
