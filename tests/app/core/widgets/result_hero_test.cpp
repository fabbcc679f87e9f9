/*
 * Builds a success hero with a body and a failure hero without one, then reads back the icon, the
 * colours and the named child widgets. Expected colours come from the dark theme's palette through
 * KitRoles, so the theme must be applied to the window before a hero is added.
 */
#include "app/core/widgets/shared/result_hero.h"

#include "app/core/widgets/shared/kit_look.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QLabel>

namespace {
class ResultHeroTest : public KitTest {};
} // namespace

TEST_F(ResultHeroTest, SuccessAndFailureTakeTheirColoursAndTheBodyIsOptional)
{
    window_.use(AppTheme::dark());
    const AppPalette& pal = AppTheme::dark().palette();
    auto* ok = add(ResultHero::success(page_, "Created", "Ready to chat"));
    EXPECT_EQ(ok->icon(), ResultHero::Icon::check);
    EXPECT_EQ(ok->circleColor(), KitRoles::successFill(pal));
    EXPECT_EQ(ok->iconColor(), KitRoles::successForeground(pal));
    auto* body = ok->findChild<QLabel*>("resultHeroBody");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->palette().color(QPalette::WindowText), KitRoles::textSecondary(pal));
    // The badge is painted, so its look is checked on a grabbed picture, not on a property.
    const QImage badge = ok->findChild<QWidget*>("resultHeroBadge")->grab().toImage();
    // The grab is in device pixels; dividing by the pixel ratio gives the logical size on a scaled
    // screen too.
    EXPECT_EQ(badge.size() / badge.devicePixelRatio(), QSize(80, 80));
    // Top centre, a few pixels down, lies inside the circle but above the icon. A corner pixel
    // would fall outside the circle.
    EXPECT_EQ(badge.pixelColor(badge.width() / 2, 4), KitRoles::successFill(pal));

    auto* failed = add(ResultHero::failure(page_, "Not connected"));
    EXPECT_EQ(failed->icon(), ResultHero::Icon::cross);
    EXPECT_EQ(failed->circleColor(), KitRoles::dangerTint(pal));
    EXPECT_EQ(failed->iconColor(), KitRoles::danger(pal));
    // A missing body means no label at all, not an empty one, so findChild must return null.
    EXPECT_EQ(failed->findChild<QLabel*>("resultHeroBody"), nullptr);
    EXPECT_EQ(failed->findChild<QLabel*>("resultHeroTitle")->text(), "Not connected");
}
