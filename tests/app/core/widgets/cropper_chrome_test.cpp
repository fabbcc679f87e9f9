/*
 * Tests the cropper's bottom bar and its corner dots. The bar is built with a rotate callback and
 * an optional confirm button, then sized and given a round of events so that its layout has
 * settled before positions are read. The dots are checked by their geometry alone.
 */
#include "app/core/widgets/shared/cropper_chrome.h"

#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

class CropperChromeTest : public KitTest {};

TEST_F(CropperChromeTest, TheZoomPillReadsWholePercentAndStaysCentredWithoutAConfirmButton)
{
    int rotations = 0;
    auto* bar = add(new CropperBottomBar([&] { ++rotations; }));
    bar->setFixedWidth(400);
    QApplication::processEvents();
    EXPECT_EQ(bar->zoomText(), "Zoom 100%");
    // 1.125 is 112.5 percent, and the half rounds up to 113.
    bar->setZoom(1.125);
    EXPECT_EQ(bar->zoomText(), "Zoom 113%");
    QApplication::processEvents();
    const QWidget* pill = bar->zoomPill();
    EXPECT_NEAR(pill->geometry().center().x(), bar->width() / 2, 2);

    auto* rotate = bar->findChild<QToolButton*>("cropperRotate");
    EXPECT_EQ(rotate->toolTip(), "Rotate");
    QTest::mouseClick(rotate, Qt::LeftButton);
    bar->setBusy(true);
    QTest::mouseClick(rotate, Qt::LeftButton); // ignored while a rotation runs
    bar->setBusy(false);
    EXPECT_EQ(rotations, 1);
}

TEST_F(CropperChromeTest, TheZoomPillKeepsItsOwnHeightBesideATallConfirmButton)
{
    auto* confirm = new QPushButton("Done");
    confirm->setFixedSize(96, 64);
    auto* bar = add(new CropperBottomBar([] {}, confirm));
    bar->setFixedWidth(400);
    QApplication::processEvents();
    const QWidget* pill = bar->zoomPill();
    ASSERT_GE(bar->height(), 64);
    // The pill's height comes from its font plus 8 pixels, so the 64 pixel button must not stretch
    // it.
    EXPECT_EQ(pill->height(), QFontMetrics(pill->font()).height() + 8);
    EXPECT_NEAR(pill->geometry().center().y(), confirm->geometry().center().y(), 1);
}

TEST_F(CropperChromeTest, CornerDotsFaceIntoTheCropArea)
{
    const InsetCornerDot topLeft(20, Qt::TopLeftCorner), bottomRight(20, Qt::BottomRightCorner),
        topRight(20, Qt::TopRightCorner);
    // In a 20 pixel square the dot fills the 10 pixel quarter opposite the named corner: top left
    // gives the lower right quarter, starting at (10, 10).
    EXPECT_EQ(topLeft.dotRect(), QRectF(10, 10, 10, 10));
    EXPECT_EQ(bottomRight.dotRect(), QRectF(0, 0, 10, 10));
    EXPECT_EQ(topRight.dotRect(), QRectF(0, 10, 10, 10));
}

} // namespace
