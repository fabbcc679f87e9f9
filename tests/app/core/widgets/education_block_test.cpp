/*
 * Builds education widgets and checks them by what they paint and hold. Illustrations are first
 * themed as SVG text and then painted under the light and dark themes, blocks are put on the
 * fixture's page and asked for their beats, labels and closing gap, and the app icon is probed at
 * single pixels. The painted illustrations are searched for a colour anywhere in the image, so a
 * shape may move without breaking the test.
 */
#include "app/core/widgets/shared/education_block.h"

#include "app/core/widgets/shared/kit_look.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>
#include <QSpacerItem>

namespace {

class EducationBlockTest : public KitTest {};

// Stops at the first opaque pixel whose red, green and blue each lie within tolerance: at 6, a
// channel of 100 accepts 94 to 106. Translucent pixels are skipped because their colour is a
// blend.
bool educationImageHas(const QImage& image, QColor colour, int tolerance = 6)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && qAbs(c.red() - colour.red()) <= tolerance && qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                return true;
        }
    return false;
}

TEST_F(EducationBlockTest, IllustrationsTakeTheAccentAndReplaceOnlyTheExactNeutral)
{
    const AppPalette& dark = AppTheme::dark().palette();
    // The two fills differ by one in the last channel, CC against cd, which pins the match to the
    // exact value.
    const QByteArray themed = ThemedSvgIllustration::themedSvg(
        R"(<svg><rect fill="#D6D2CC"/><rect fill="#d6d2cd"/><path stroke="currentColor"/></svg>)", dark);
    EXPECT_TRUE(themed.contains(dark.color(PaletteRole::illustration).name().toLatin1()));
    EXPECT_TRUE(themed.contains("#d6d2cd")) << "one step away is not the placeholder";
    EXPECT_FALSE(themed.contains("currentColor"));
    EXPECT_TRUE(themed.contains(KitRoles::accent(dark).name().toLatin1()));

    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        // The theme is set before the widget is added, so its painting starts from that palette.
        window_.use(*theme);
        auto* art = add(new LocalAgentsHeroIllustration(208));
        EXPECT_EQ(art->width(), 208);
        const QImage drawn = art->grab().toImage();
        EXPECT_TRUE(educationImageHas(drawn, theme->palette().color(PaletteRole::illustration)));
        EXPECT_TRUE(educationImageHas(drawn, KitRoles::accent(theme->palette())));
    }
}

TEST_F(EducationBlockTest, BlocksListTheirBeatsAndEndWithTheGapAfterTheBody)
{
    auto* agents = add(new LocalAgentsEducation);
    ASSERT_EQ(agents->beats().size(), 3);
    QStringList titles;
    for (EducationBeat* beat : agents->beats()) titles << beat->findChild<QLabel*>("educationBeatTitle")->text();
    EXPECT_EQ(titles, (QStringList{"Agent program", "Model API", "SKILL.md"}));
    EXPECT_EQ(add(new ZandelEducation)->beats().size(), 2);

    // Without beats the column must still end in a spacer; spacerItem() gives null for an item of
    // another sort.
    auto* bare = add(new EducationBlock(new QWidget, "Title", "Body", {}));
    QLayout* column = bare->layout();
    QSpacerItem* last = column->itemAt(column->count() - 1)->spacerItem();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->sizeHint().height(), 32);
}

TEST_F(EducationBlockTest, TheAppIconIsARoundedSquareAndTheIdentityNamesTheProduct)
{
    const QImage icon = AppBrandIcon::render(64);
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "corners are cut at 0.225 of the size";
    EXPECT_EQ(qAlpha(icon.pixel(32, 32)), 255);
    // The corner radius is 0.225 * 64 = 14.4, so (0, 0) falls outside the arc while (2, 32) lies
    // on the straight part of the left edge.
    EXPECT_EQ(qAlpha(icon.pixel(2, 32)), 255);
    auto* identity = add(new AppIdentityBlock("Chat with people and agents"));
    EXPECT_EQ(identity->findChild<QLabel*>("appIdentityName")->text(), "Halvorn");
    EXPECT_EQ(identity->findChild<QLabel*>("appIdentitySubtitle")->text(), "Chat with people and agents");
}

} // namespace
