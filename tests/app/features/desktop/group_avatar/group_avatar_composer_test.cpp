/*
 * Checks that composeGroupAvatarPng turns a background colour and a list of cells into a 150 by
 * 150 PNG whose layout depends on the number of cells. The drawing tests go through compose(),
 * which waits for the task, decodes the bytes and returns an image that is then sampled at chosen
 * pixels. The last test runs the task directly, because there an exception is expected instead of
 * an image.
 */
#include "app/features/desktop/group_avatar/group_avatar_composer.h"
#include "tests/app/features/desktop/group_avatar/group_avatar_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace groupavatartest {
namespace {

QImage compose(QColor background, QList<MemberCellSource> cells)
{
    const QByteArray png = testsupport::runTask(composeGroupAvatarPng(background, std::move(cells)));
    // Bytes that do not decode give a null image, which the size check below reports as 0 by 0.
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(150, 150));
    return image;
}

const QColor kFillRed(255, 0, 0), kFillGreen(0, 255, 0), kFillBlue(0, 0, 255), kFillYellow(255, 255, 0);

TEST(ComposeGroupAvatarPng, LaysCellsOutByCountInsideARoundedSquare)
{
    struct Case {
        QList<QColor> fills;
        // (point, expected colour) samples away from glyphs and the rounded corners.
        QList<std::pair<QPoint, QColor>> samples;
    } cases[] = {
        {{kFillRed}, {{{75, 75}, kFillRed}, {{5, 75}, kFillRed}}},
        {{kFillRed, kFillGreen}, {{{40, 75}, kFillRed}, {{110, 75}, kFillGreen}}},
        {{kFillRed, kFillGreen, kFillBlue, kFillYellow}, {{{40, 40}, kFillRed}, {{110, 40}, kFillGreen}, {{40, 110}, kFillBlue}, {{110, 110}, kFillYellow}}},
        // Five to nine: a three-wide grid of thirds; the rest shows the background.
        {{kFillRed, kFillGreen, kFillBlue, kFillYellow, kFillRed}, {{{25, 25}, kFillRed}, {{75, 25}, kFillGreen}, {{125, 25}, kFillBlue}, {{25, 75}, kFillYellow}, {{75, 75}, kFillRed}, {{125, 75}, Qt::white}, {{75, 125}, Qt::white}}},
    };
    for (const Case& c : cases) {
        QList<MemberCellSource> cells;
        for (const QColor& fill : c.fills) cells << MemberCellSource::blank(fill);
        const QImage image = compose(Qt::white, cells);
        // name() gives "#rrggbb" without alpha, so transparency is checked on its own at the two
        // corners below.
        for (const auto& [point, colour] : c.samples)
            EXPECT_EQ(image.pixelColor(point).name(), colour.name()) << c.fills.size() << " cells at " << point.x() << "," << point.y();
        // Outside the rounded corner nothing is drawn.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(149, 149).alpha(), 0);
    }
}

TEST(ComposeGroupAvatarPng, PicturesCoverTheirCellAndGlyphsSitOnTheFill)
{
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(kFillBlue);
    // A red band at the far left is cropped away when the wide picture covers a square cell.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 20; ++x) wide.setPixelColor(x, y, kFillRed);
    const QImage image = compose(Qt::white, {MemberCellSource::image(wide), MemberCellSource::letter("A", kFillGreen, Qt::black)});
    EXPECT_EQ(image.pixelColor(40, 75).name(), kFillBlue.name());
    // If the picture were squeezed into a cell about 75 pixels wide, the red band (20 of 200
    // columns) would fill roughly its first 7 pixels and x = 3 would be red.
    EXPECT_EQ(image.pixelColor(3, 75).name(), kFillBlue.name());
    EXPECT_EQ(image.pixelColor(80, 10).name(), kFillGreen.name());
    // The region spans x 80 to 144 and y 40 to 109, inside the second cell, so pixels of the first
    // cell are not counted.
    EXPECT_GT(pixelsOtherThan(image, QRect(80, 40, 65, 70), kFillGreen), 50) << "the glyph is drawn";
}

TEST(ComposeGroupAvatarPng, RefusesAnEmptyCellList)
{
    EXPECT_THROW(testsupport::runTask(composeGroupAvatarPng(Qt::white, {})), std::invalid_argument);
}

} // namespace
} // namespace groupavatartest
