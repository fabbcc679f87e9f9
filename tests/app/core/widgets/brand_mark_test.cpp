/*
 * Checks that a brand mark loses its own colours and is drawn in one given colour, and that an
 * illustration's placeholder colour is swapped for another. The first test works on three hand-set
 * pixels, the second renders a small SVG from a temporary directory, and the third feeds text and
 * colours to the mapper.
 */
#include "app/core/widgets/shared/brand_mark.h"

#include "tests/support/temp_dir.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(BrandMark, TheInkKeyTurnsDarkInkOnWhiteIntoTheColourOnTransparency)
{
    QImage mark(3, 1, QImage::Format_ARGB32);
    mark.setPixel(0, 0, qRgb(0, 0, 0));
    mark.setPixel(1, 0, qRgb(255, 255, 255));
    mark.setPixel(2, 0, qRgb(128, 128, 128));
    const QImage keyed = BrandMark::applyColorMatrix(mark, BrandMark::inkKeyMatrix(QColor(255, 0, 0)));
    EXPECT_EQ(keyed.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(keyed.pixel(1, 0)), 0);
    EXPECT_EQ(keyed.pixel(2, 0), qRgba(255, 0, 0, 127));
    const ColorMatrix m = BrandMark::inkKeyMatrix(QColor(10, 20, 30));
    // The alpha row: its weights add up to 1, so alpha is 255 minus the brightness. Black gives
    // 255, white 0 and grey 128 gives 127.
    EXPECT_EQ((std::array<double, 5>{m[15], m[16], m[17], m[18], m[19]}), (std::array<double, 5>{-0.299, -0.587, -0.114, 0, 255}));
    EXPECT_EQ(m[4], 10);
    EXPECT_EQ(m[9], 20);
    EXPECT_EQ(m[14], 30);
}

TEST(BrandMark, AnSvgMarkIsPaintedWhollyInItsColour)
{
    testsupport::TempDir dir;
    QFile svg(dir.file("mark.svg"));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
              "<rect x='0' y='0' width='5' height='10' fill='#123456'/><rect x='5' y='0' width='5' height='5' fill='#ff0'/></svg>");
    svg.close();
    const QImage out = BrandMark::render(dir.file("mark.svg"), 20, QColor(0, 128, 0));
    ASSERT_FALSE(out.isNull());
    // Ten view box units become 20 pixels, so the second rectangle covers x 10 to 20 and y 0 to
    // 10, and (15, 15) lies in neither shape.
    EXPECT_EQ(out.pixelColor(4, 10), QColor(0, 128, 0));
    EXPECT_EQ(out.pixelColor(15, 4), QColor(0, 128, 0));
    EXPECT_EQ(out.pixelColor(15, 15).alpha(), 0);
}

TEST(NeutralIllustrationMapper, OnlyTheExactPlaceholderIsReplaced)
{
    const NeutralIllustrationMapper mapper(QColor(0x33, 0x44, 0x55));
    // Case is ignored, but a different last digit or an added alpha pair makes another colour,
    // which stays.
    EXPECT_EQ(mapper.map("fill='#D6D2CC' stroke='#d6d2cc'/><x fill='#D6D2CD' a='#d6d2cc80'"),
              "fill='#334455' stroke='#334455'/><x fill='#D6D2CD' a='#d6d2cc80'");
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0xFFD6D2CC)), QColor(0x33, 0x44, 0x55));
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0xFFD6D2CD)), QColor::fromRgba(0xFFD6D2CD));
    EXPECT_EQ(mapper.substitute(QColor::fromRgba(0x80D6D2CC)), QColor::fromRgba(0x80D6D2CC));
    EXPECT_EQ(mapper, NeutralIllustrationMapper(QColor(0x33, 0x44, 0x55)));
}

} // namespace
