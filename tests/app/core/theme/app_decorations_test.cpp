/*
 * Pins the colours given to file-type slugs, the values of the avatar circle's decoration and the
 * pixels that painting it produces. The decoration is a plain value built from a palette and then
 * handed to paint(), so one test checks the values and another checks the drawing. Expected
 * colours are written as ARGB, alpha first.
 */
#include "app/core/theme/app_decorations.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(FileTypeColors, SlugsMatchExactlyAndUnknownOnesTakeTheFileColour)
{
    struct Case {
        QString slug;
        Brightness brightness;
        QRgb expected;
    } cases[] = {
        {"pdf", Brightness::light, 0xFFC4534E}, {"pdf", Brightness::dark, 0xFFE0766F},
        {"md", Brightness::light, 0xFFE07A35},  {"sheet", Brightness::dark, 0xFF93B37C},
        {"video", Brightness::light, 0xFF9C87A8}, {"file", Brightness::dark, 0xFFAEA89C},
        {"xlsx", Brightness::light, 0xFF9C968B}, {"PDF", Brightness::light, 0xFF9C968B},
        {"", Brightness::dark, 0xFFAEA89C},      {" pdf", Brightness::light, 0xFF9C968B},
    };
    // Slugs are neither trimmed nor case-folded: "PDF" and " pdf" get the same colour as the
    // unknown "xlsx".
    for (const Case& c : cases)
        EXPECT_EQ(FileTypeColors::forSlug(c.slug, c.brightness).rgba(), c.expected) << c.slug.toStdString();
}

TEST(AppDecorations, AvatarCircleTakesThePaletteFillRingAndOneSoftShadow)
{
    for (const AppPalette* palette : {&AppPalette::light(), &AppPalette::dark()}) {
        const CircleDecoration d = AppDecorations::avatarCircle(*palette);
        EXPECT_EQ(d.fill, palette->avatarFill());
        EXPECT_EQ(d.border, palette->avatarBorder());
        EXPECT_EQ(d.borderWidth, 1);
        // The shadow is the same in both palettes, with alpha 0x14, or 20 of 255.
        EXPECT_EQ(d.shadow.rgba(), 0x147D7161u);
        EXPECT_EQ(d.shadowOffset, QPointF(0, 1));
        EXPECT_EQ(d.shadowBlur, 2);
        EXPECT_EQ(d.shadowSpread, 0);
    }
}

TEST(AppDecorations, PaintedCircleIsFilledInsideAndClearOutside)
{
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        AppDecorations::paint(painter, QRectF(4, 4, 32, 32), AppDecorations::avatarCircle(AppPalette::dark()));
    }
    EXPECT_EQ(image.pixelColor(20, 20).rgba(), AppPalette::dark().avatarFill().rgba());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0); // outside the circle's curve
}

} // namespace
