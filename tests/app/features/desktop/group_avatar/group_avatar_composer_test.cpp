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
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(150, 150));
    return image;
}

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

TEST(ComposeGroupAvatarPng, LaysCellsOutByCountInsideARoundedSquare)
{
    struct Case {
        QList<QColor> fills;
        // (point, expected colour) samples away from glyphs and the rounded corners.
        QList<std::pair<QPoint, QColor>> samples;
    } cases[] = {
        {{kRed}, {{{75, 75}, kRed}, {{5, 75}, kRed}}},
        {{kRed, kGreen}, {{{40, 75}, kRed}, {{110, 75}, kGreen}}},
        {{kRed, kGreen, kBlue, kYellow}, {{{40, 40}, kRed}, {{110, 40}, kGreen}, {{40, 110}, kBlue}, {{110, 110}, kYellow}}},
        // Five to nine: a three-wide grid of thirds; the rest shows the background.
        {{kRed, kGreen, kBlue, kYellow, kRed}, {{{25, 25}, kRed}, {{75, 25}, kGreen}, {{125, 25}, kBlue}, {{25, 75}, kYellow}, {{75, 75}, kRed}, {{125, 75}, Qt::white}, {{75, 125}, Qt::white}}},
    };
    for (const Case& c : cases) {
        QList<MemberCellSource> cells;
        for (const QColor& fill : c.fills) cells << MemberCellSource::blank(fill);
        const QImage image = compose(Qt::white, cells);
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
    wide.fill(kBlue);
    // A red band at the far left is cropped away when the wide picture covers a square cell.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 20; ++x) wide.setPixelColor(x, y, kRed);
    const QImage image = compose(Qt::white, {MemberCellSource::image(wide), MemberCellSource::letter("A", kGreen, Qt::black)});
    EXPECT_EQ(image.pixelColor(40, 75).name(), kBlue.name());
    EXPECT_EQ(image.pixelColor(3, 75).name(), kBlue.name());
    EXPECT_EQ(image.pixelColor(80, 10).name(), kGreen.name());
    EXPECT_GT(pixelsOtherThan(image, QRect(80, 40, 65, 70), kGreen), 50) << "the glyph is drawn";
}

TEST(ComposeGroupAvatarPng, RefusesAnEmptyCellList)
{
    EXPECT_THROW(testsupport::runTask(composeGroupAvatarPng(Qt::white, {})), std::invalid_argument);
}

} // namespace
} // namespace groupavatartest
