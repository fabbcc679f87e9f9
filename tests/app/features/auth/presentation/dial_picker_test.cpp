// The dial picker's placement, search and ways to close.
#include "app/features/auth/presentation/dial_picker.h"
#include "tests/app/features/auth/presentation/auth_pages_fixture.h"
#include "tests/support/fake_service/pending_call.h"

#include <QGraphicsOpacityEffect>
#include <QLineEdit>

#include <cmath>

#include <gtest/gtest.h>

using testsupport::AuthPagesFixture;
using testsupport::PendingCall;
using testsupport::processEvents;

namespace {

// Tests the dial picker in two parts: the functions that compute its direction, height and card
// rectangle, and the overlay as it opens in an offscreen window. The geometry cases need no window
// and compare plain numbers. The window tests open the picker from a small anchor widget, reach
// the overlay through the window's children, and read the choice from the pending call, which
// stays empty when the picker is dismissed. The entrance animation is stepped with the fixture's
// clock.
TEST(DialPickerPlacementTest, DirectionAndHeight)
{
    struct Case {
        const char* name;
        QRect anchor;
        int overlayHeight;
        int codes;
        DialPickerPlacement expected;
    };
    // The height is the room on the chosen side less 16 px (a 4 px gap and a 12 px margin), held
    // between 160 and 320. In the second case the anchor ends at 180, so 380 - 180 - 16 = 184. In
    // the first, 560 - 470 - 16 = 74 is too little below, while 440 - 16 = 424 above is capped at
    // 320. In the last, 154 below is under the minimum, but above there is just 84, so it stays
    // below at 160.
    const std::vector<Case> cases{
        {"near the bottom of the login window", QRect(40, 440, 60, 30), 560, 9, {true, 320}},
        {"200 below, 150 above", QRect(40, 150, 60, 30), 380, 9, {false, 184}},
        {"little room either way", QRect(40, 40, 60, 30), 120, 9, {false, 160}},
        {"fits below", QRect(40, 100, 60, 30), 560, 3, {false, 320}},
        {"short below but less room above", QRect(40, 100, 60, 30), 300, 9, {false, 160}},
    };
    for (const Case& c : cases) EXPECT_EQ(placeDialPicker(c.anchor, c.overlayHeight, c.codes), c.expected) << c.name;

    const QSize overlay(400, 560);
    // Upwards the card ends 4 px above the anchor: 440 - 4 - 320 = 116. Downwards it starts 4 px
    // under it: 100 + 30 + 4 = 134.
    EXPECT_EQ(dialPickerCardRect(QRect(40, 440, 60, 30), overlay, QSize(240, 320), true), QRect(40, 116, 240, 320));
    EXPECT_EQ(dialPickerCardRect(QRect(40, 100, 60, 30), overlay, QSize(240, 200), false), QRect(40, 134, 240, 200));
    // QRect::right() is left + width - 1, hence the + 1. Starting at 300, the 240 px card would
    // reach 540, so it moves left to 148 and ends at 388.
    EXPECT_EQ(dialPickerCardRect(QRect(300, 100, 60, 30), overlay, QSize(240, 200), false).right() + 1, 400 - 12)
        << "moved left to keep the margin";
    // 160 px plus two margins do not fit into 150, and the top margin wins over the bottom one.
    EXPECT_EQ(dialPickerCardRect(QRect(40, 10, 60, 30), QSize(400, 150), QSize(240, 160), false).top(), 12)
        << "pushed inside the margins";
}

class DialPickerTest : public AuthPagesFixture {
protected:
    QWidget* anchor()
    {
        auto* page = show(new QWidget);
        auto* a = new QWidget(page);
        // Ends at 230 in the 560 px window, which leaves enough room below for the picker to open
        // downwards.
        a->setGeometry(40, 200, 60, 30);
        a->show();
        return a;
    }
    // Hidden overlays are passed over, so one that is closed but still a child of the window is
    // not taken for the open picker. Null when none is showing.
    DialPickerOverlay* overlay() const
    {
        for (DialPickerOverlay* o : window->findChildren<DialPickerOverlay*>())
            if (o->isVisible()) return o;
        return nullptr;
    }
};

TEST_F(DialPickerTest, SearchPickEscAndOutsideClicks)
{
    QList<DialCode> codes = builtInDialCodes();
    // Gives the list a second "+1" entry beside US, because rows are marked as selected by prefix
    // and not by country.
    codes.insert(8, DialCode{"CA", "+1", {}});
    QWidget* a = anchor();
    PendingCall<std::optional<DialCode>> pick(showDialPicker(a, DialCode{"US", "+1", {}}, codes));
    ASSERT_TRUE(overlay());
    EXPECT_TRUE(overlay()->searchField()->hasFocus());
    EXPECT_EQ(overlay()->card()->width(), kDialPickerWidth);
    EXPECT_TRUE(overlay()->findChild<QWidget*>("dialRow.US")->property("selected").toBool());
    EXPECT_TRUE(overlay()->findChild<QWidget*>("dialRow.CA")->property("selected").toBool()) << "a shared prefix";
    EXPECT_FALSE(overlay()->findChild<QWidget*>("dialRow.GB")->property("selected").toBool());

    QTest::keyClicks(overlay()->searchField(), "zzz");
    EXPECT_TRUE(overlay()->shownCodes().isEmpty());
    overlay()->searchField()->clear();
    QTest::keyClicks(overlay()->searchField(), "852");
    ASSERT_EQ(overlay()->shownCodes().size(), 1);
    QWidget* row = overlay()->findChild<QWidget*>("dialRow.HK");
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    ASSERT_TRUE(pick.wait());
    EXPECT_EQ(pick.value()->dial, "+852");
    processEvents();

    PendingCall<std::optional<DialCode>> esc(showDialPicker(a, codes.first(), codes));
    QTest::keyClick(overlay()->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(esc.wait());
    EXPECT_FALSE(esc.value());

    processEvents();
    PendingCall<std::optional<DialCode>> outside(showDialPicker(a, codes.first(), codes));
    DialPickerOverlay* shown = overlay();
    const QRect card = shown->card()->geometry();
    // The click goes to the overlay at a point inside the card's rectangle, not to the card
    // widget, so the overlay itself has to tell inside from outside.
    QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(card.left() + 10, card.bottom() - 2));
    processEvents();
    EXPECT_FALSE(outside.done()) << "a click on the card itself keeps it open";
    QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(outside.wait());
    EXPECT_FALSE(outside.value());
}

// The card fades in over 150 ms while sliding the last tenth of its height from the anchor's
// side, and rests where the placement puts it.
TEST_F(DialPickerTest, FadesAndSlidesInFromTheAnchorsSide)
{
    QWidget* a = anchor();
    PendingCall<std::optional<DialCode>> pick(showDialPicker(a, builtInDialCodes().first(), builtInDialCodes()));
    DialPickerOverlay* shown = overlay();
    ASSERT_TRUE(shown);
    ASSERT_FALSE(shown->placement().upward);
    const QRect rest = dialPickerCardRect(QRect(40, 200, 60, 30), shown->size(), shown->card()->size(), false);
    // A tenth of the card's height, so a 320 px card would start 32 px away from its resting
    // place.
    const int lag = static_cast<int>(std::lround(0.1 * rest.height()));
    // The clock has not moved since the picker opened, so this is the very first frame.
    EXPECT_EQ(shown->entrance(), 0.0);
    EXPECT_EQ(shown->card()->geometry(), rest.translated(0, -lag)) << "opening downwards, it starts higher";
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->opacity(), 0.0);

    clock.advance(75);
    EXPECT_GT(shown->entrance(), 0.5) << "ease-out: most of the way at half time";
    EXPECT_LT(shown->entrance(), 1.0);
    EXPECT_GT(shown->card()->geometry().top(), rest.top() - lag);
    EXPECT_LT(shown->card()->geometry().top(), rest.top());

    clock.advance(75);
    EXPECT_EQ(shown->entrance(), 1.0);
    EXPECT_EQ(shown->card()->geometry(), rest);
    EXPECT_FALSE(shown->graphicsEffect()) << "at rest it draws without the fade";
    // Closes the picker so that the pending call ends within the test.
    QTest::keyClick(shown->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(pick.wait());
}

} // namespace
