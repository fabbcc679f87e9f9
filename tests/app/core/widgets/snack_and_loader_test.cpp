// The snack bar (types, durations, replacement, no host) and the blocking loader.
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/blocking_loader.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>

namespace {

class SnackTest : public KitTest {
protected:
    // Asks the nearest host of the page for its current bar. The cast gives null when nothing is
    // shown, which is how the tests see that a snack has gone.
    AppSnackBar* shown() const { return qobject_cast<AppSnackBar*>(SnackHost::nearest(page_)->current()); }
};

TEST_F(SnackTest, EachTypeHasItsColoursAndDuration)
{
    const AppPalette& p = AppPaletteContext::palette(page_);
    struct Case {
        AppSnackType type;
        int ms;
        QColor background;
        QColor text;
    };
    // Info takes both its colours from the palette. The other three have fixed backgrounds and
    // share the palette's on-accent text colour.
    const Case cases[] = {
        {AppSnackType::success, 1400, QColor(0xFF6B8E5A), p.onAccent()},
        {AppSnackType::error, 2200, QColor(0xFFD9433E), p.onAccent()},
        {AppSnackType::info, 1400, p.snackBackground(), p.snackText()},
        {AppSnackType::warning, 1800, QColor(0xFFC9963B), p.onAccent()},
    };
    for (const Case& c : cases) {
        showAppSnack(page_, "Saved", c.type);
        ASSERT_NE(shown(), nullptr);
        EXPECT_EQ(shown()->background(), c.background) << kitEnumName(c.type).toStdString();
        EXPECT_EQ(shown()->foreground(), c.text);
        // Steps to one millisecond before the end and then onto it: a success snack is still there
        // at 1399 and gone at 1400.
        clock_.advance(c.ms - 1);
        EXPECT_NE(shown(), nullptr) << kitEnumName(c.type).toStdString();
        clock_.advance(1);
        EXPECT_EQ(shown(), nullptr) << kitEnumName(c.type).toStdString();
    }
    // An error would stay for 2200 ms by its type; the explicit 300 must win.
    showAppSnack(page_, "Quick", AppSnackType::error, 300);
    clock_.advance(300);
    EXPECT_EQ(shown(), nullptr) << "a given duration replaces the type's";
}

TEST_F(SnackTest, ANewSnackReplacesTheShownOneAndNoHostShowsNothing)
{
    // The snack is requested from a widget inside the page, so the host has to be found by going
    // up from it.
    auto* button = add(new QLabel("inside"));
    showAppSnack(button, "first");
    showAppSnack(button, "second");
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->message(), "second");
    int visible = 0;
    // Counts visible bars, not existing ones: a replaced bar may still be a child of the page for
    // a while after it is hidden.
    for (AppSnackBar* bar : page_->findChildren<AppSnackBar*>()) visible += bar->isVisible();
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(shown()->geometry().bottom(), page_->rect().bottom());

    // A widget without a parent has no host above it. The call must then do nothing, and in
    // particular must not add a bar to the widget itself.
    QWidget orphan;
    showAppSnack(&orphan, "nobody sees this", AppSnackType::error);
    EXPECT_TRUE(orphan.findChildren<AppSnackBar*>().isEmpty());
}

TEST_F(SnackTest, LoaderIgnoresTheBarrierAndEscAndFollowsItsMessage)
{
    LoaderMessage message("Forwarding 1 of 3");
    // Passed to the loader by address and changed while it is shown, so it has to live until the
    // loader is hidden at the end of the test.
    showBlockingLoader(page_, &message);
    ModalRoute* loader = top();
    ASSERT_NE(loader, nullptr);
    // A point near the corner, away from the centre, so the click meets the barrier and not the
    // loader's content.
    QTest::mouseClick(loader, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(loader, Qt::Key_Escape);
    EXPECT_FALSE(loader->isClosed());
    auto* line = loader->findChild<QLabel*>("blockingLoaderMessage");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "Forwarding 1 of 3");
    // The label found earlier is read again without a new lookup: the message updates the same
    // label in place.
    message.set("Forwarding 2 of 3");
    EXPECT_EQ(line->text(), "Forwarding 2 of 3");
    hideBlockingLoader(page_);
    EXPECT_TRUE(loader->isClosed());
}

TEST_F(SnackTest, HidingTheLoaderClosesItsOwnRouteNotTheOneAbove)
{
    showBlockingLoader(page_);
    // Kept now because top() will return the other route as soon as that one opens.
    ModalRoute* loader = top();
    auto* above = ModalRoute::open(page_, new QLabel("a dialog opened meanwhile"));
    // The loader is underneath at this point. Closing whatever is on top would take away the
    // dialog, so the hide must go to the loader's own route.
    hideBlockingLoader(page_);
    EXPECT_TRUE(loader->isClosed());
    EXPECT_FALSE(above->isClosed());
    EXPECT_EQ(top(), above);
    // With no loader left, a stray hide closes nothing.
    hideBlockingLoader(page_);
    EXPECT_FALSE(above->isClosed());
    // Closes what the test itself opened, since hiding the loader rightly left it open.
    above->close();
}

} // namespace
