// In-window modal routes: barrier, Esc to the top route, focus kept inside, results on close.
#include "platform/widgets/modal_route.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/snack_host.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::processEvents;

namespace {

// A card with two fields, so that focus has somewhere to go inside.
QWidget* card(QLineEdit** first = nullptr, QLineEdit** second = nullptr)
{
    // Returned without a parent. In the 600 by 400 window the centred 200 by 120 card covers about
    // x 200 to 400 and y 140 to 260, which leaves the corners to the barrier.
    auto* w = new QWidget;
    w->setFixedSize(200, 120);
    auto* column = new QVBoxLayout(w);
    auto* a = new QLineEdit;
    auto* b = new QLineEdit;
    column->addWidget(a);
    column->addWidget(b);
    if (first) *first = a;
    if (second) *second = b;
    return w;
}

class ModalRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.resize(600, 400);
        below_ = new QLineEdit(&window_);
        window_.show();
        // Keyboard focus needs an active window, so a test stops here if activation fails instead
        // of failing later on its focus checks.
        QApplication::setActiveWindow(&window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    // Starts waiting for a route's result; the flag and value are set when it completes.
    void await(ModalRoute* route)
    {
        // The lambda captures nothing and takes its data as parameters. Those are copied into the
        // coroutine's frame, so the coroutine can go on after the local wait is gone.
        auto wait = [](ModalRoute* r, bool* done, QVariant* value) -> Task<void> {
            *value = co_await r->result();
            *done = true;
        };
        // The coroutine writes through these pointers on completion, so a route awaited here has
        // to finish before the fixture is destroyed.
        fireAndForget("test.route", wait(route, &done_, &value_));
    }

    QWidget window_;
    QLineEdit* below_ = nullptr;
    bool done_ = false;
    QVariant value_;
};

TEST_F(ModalRouteTest, BarrierTapDismissesWithNoResultUnlessTheRouteRefuses)
{
    for (const bool dismissible : {true, false}) {
        // The waiting coroutine only ever sets the flag to true, so the second round must start by
        // clearing it.
        done_ = false;
        ModalRoute* route = ModalRoute::open(below_, card(), {.barrierDismissible = dismissible});
        await(route);
        EXPECT_EQ(route->geometry(), window_.rect());
        // (10, 10) lies in the corner, well outside the card, so the click lands on the barrier.
        // The flag is checked without an event loop turn, so a dismissal has to complete the
        // result at once.
        QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(done_, dismissible);
        // A click on the card is never a barrier tap.
        if (!dismissible) {
            QTest::mouseClick(route, Qt::LeftButton, {}, route->content()->geometry().center());
            EXPECT_FALSE(done_);
            // A refused barrier tap does not block closing from code, and the value passed here is
            // what the waiting coroutine receives.
            route->close(42);
            EXPECT_TRUE(done_);
            EXPECT_EQ(value_.toInt(), 42);
        } else {
            EXPECT_FALSE(value_.isValid());
        }
        processEvents();
    }
    EXPECT_TRUE(ModalRoute::routesOf(&window_).isEmpty());
}

TEST_F(ModalRouteTest, EscClosesOnlyTheTopRouteAndHonoursItsGuard)
{
    ModalRoute* lower = ModalRoute::open(below_, card());
    QLineEdit* field = nullptr;
    ModalRoute* upper = ModalRoute::open(below_, card(&field));
    EXPECT_EQ(ModalRoute::topOf(&window_), upper);
    EXPECT_TRUE(field->hasFocus()) << "the new route takes the focus at once";

    bool allow = false;
    // The guard captures allow by reference, so the same guard first refuses and then permits the
    // close.
    upper->setPopGuard([&] { return allow; });
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(upper->isClosed());
    allow = true;
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(upper->isClosed());
    // One Escape closes one route: the key that closed the upper one must not carry on to the
    // lower one.
    EXPECT_FALSE(lower->isClosed());
    EXPECT_EQ(ModalRoute::topOf(&window_), lower);
    EXPECT_TRUE(lower->isAncestorOf(QApplication::focusWidget())) << "focus returns to the route below";
    lower->close();
}

TEST_F(ModalRouteTest, FocusStaysInsideTheTopRoute)
{
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
    ModalRoute* route = ModalRoute::open(below_, card(&first, &second));
    EXPECT_TRUE(first->hasFocus());
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Tab);
    EXPECT_TRUE(first->hasFocus()) << "Tab wraps inside the route";
    QTest::keyClick(first, Qt::Key_Backtab);
    EXPECT_TRUE(second->hasFocus());

    // The page's field may take the focus for a moment; the route has to win it back by the end of
    // the event loop turn that follows.
    below_->setFocus();
    processEvents();
    EXPECT_TRUE(route->isAncestorOf(QApplication::focusWidget())) << "focus moved below the barrier comes back";
    route->close();
    processEvents();
    below_->setFocus();
    processEvents();
    EXPECT_TRUE(below_->hasFocus()) << "without a route the page keeps its focus";
}

// The keyboard goes on where it was before the route opened: the page's field, the exact field of
// the route below, or (when that field went meanwhile) the route below's first.
TEST_F(ModalRouteTest, ClosingHandsTheFocusBackToWhereItWas)
{
    // The focus is placed before the route opens, because that is the widget to which closing must
    // return it.
    below_->setFocus();
    ModalRoute* only = ModalRoute::open(below_, card());
    only->close();
    // Checked ahead of processEvents(), so the hand-back has to happen within close() itself.
    EXPECT_TRUE(below_->hasFocus()) << "the page's field";
    processEvents();

    for (const bool openerGoes : {false, true}) {
        QLineEdit* first = nullptr;
        QLineEdit* second = nullptr;
        ModalRoute* lower = ModalRoute::open(below_, card(&first, &second));
        // Moves away from the field that gets the focus by default, so returning to the exact
        // field can be told from returning to the first.
        second->setFocus();
        ModalRoute* upper = ModalRoute::open(below_, card());
        // Removes the widget that had the focus when the upper route opened. The hand-back must
        // notice that it is gone and fall back to the first field; the comparison below does not
        // use the deleted pointer either.
        if (openerGoes) delete second;
        upper->close();
        EXPECT_EQ(QApplication::focusWidget(), openerGoes ? first : second) << (openerGoes ? "the first field below" : "the field below");
        lower->close();
        processEvents();
    }
}

TEST_F(ModalRouteTest, ResultCompletesWhenTheWindowGoesFirst)
{
    // A window of its own on the heap, because the fixture's window cannot be destroyed in the
    // middle of a test.
    auto* window = new QWidget;
    window->resize(300, 300);
    window->show();
    await(ModalRoute::open(window, card()));
    // Destroys the route along with its window. The waiting coroutine must still finish, and it
    // gets an invalid value, as after a barrier tap.
    delete window;
    EXPECT_TRUE(done_);
    EXPECT_FALSE(value_.isValid());
}

TEST_F(ModalRouteTest, CardStaysCentredAsTheWindowResizes)
{
    ModalRoute* route = ModalRoute::open(below_, card());
    window_.resize(800, 500);
    processEvents();
    EXPECT_EQ(route->geometry(), window_.rect());
    // The card's geometry is relative to the route. Both centres can be compared directly because
    // the route fills the window from its origin.
    EXPECT_EQ(route->content()->geometry().center(), window_.rect().center());
    route->close();
}

TEST(SnackHostTest, OneBarAtATimeForItsDurationOnTheClock)
{
    VirtualClock clock;
    // The bars' durations run on the clock in force, so the virtual one is installed before any
    // bar is shown.
    ScopedClock use(clock);
    QWidget page;
    page.resize(400, 300);
    auto* inner = new QWidget(&page);
    // Nothing is found until a host is installed on the page; after that the lookup from the child
    // widget reaches it.
    EXPECT_EQ(SnackHost::nearest(inner), nullptr);
    SnackHost* host = SnackHost::install(&page);
    // Installing twice on one page gives back the existing host, so callers need not check first.
    EXPECT_EQ(SnackHost::install(&page), host);
    EXPECT_EQ(SnackHost::nearest(inner), host);

    auto* first = new QLabel("first");
    host->show(first, 1000);
    clock.advance(600);
    auto* second = new QLabel("second");
    // Shown at 600, so this bar is due to go at 1600, while the first would have ended at 1000.
    host->show(second, 1000);
    EXPECT_EQ(host->current(), second) << "a new bar replaces the shown one at once";
    // The page itself is not shown, so isVisible() would be false for any bar; isVisibleTo() asks
    // whether the bar would appear along with the page.
    EXPECT_FALSE(first->isVisibleTo(&page));
    EXPECT_EQ(second->geometry().bottom(), page.rect().bottom());
    EXPECT_EQ(second->width(), page.width());
    // Ends at 1599, past the first bar's deadline and one millisecond before the second's.
    clock.advance(999);
    EXPECT_EQ(host->current(), second) << "the first bar's timer does not cut the second short";
    clock.advance(1);
    EXPECT_EQ(host->current(), nullptr);
}

} // namespace
