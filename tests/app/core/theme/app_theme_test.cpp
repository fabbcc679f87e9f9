// The palette's values and blending, the themes built from it and the desktop text density.
#include "app/core/theme/app_theme.h"

#include <QSet>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(AppPalette, SixtyNamedColoursInBothInstances)
{
    // The cast below needs the roles to be numbered from 0 without gaps. Sixty distinct names in
    // the set prove that no two roles share one.
    ASSERT_EQ(kPaletteRoleCount, 60);
    QSet<QString> names;
    for (int i = 0; i < kPaletteRoleCount; ++i) names.insert(paletteRoleName(static_cast<PaletteRole>(i)));
    EXPECT_EQ(names.size(), 60);
    struct Row {
        PaletteRole role;
        QRgb light;
        QRgb dark;
    } rows[] = {
        {PaletteRole::accent, 0xFFFF812A, 0xFFFF812A},
        {PaletteRole::avatarBorder, 0xE6D6CEC1, 0xFF55504A},
        {PaletteRole::tintStrong, 0x1C000000, 0x1CFFFFFF},
        {PaletteRole::barrier, 0x59000000, 0x8C000000},
        {PaletteRole::snackText, 0xFFFFFFFF, 0xFF26211B},
        {PaletteRole::desktopBarrier, 0x73000000, 0xCC000000},
        {PaletteRole::inlineCodeFill, 0x80F0F0F0, 0x80322E27},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(AppPalette::light().rgba(r.role), r.light) << paletteRoleName(r.role);
        EXPECT_EQ(AppPalette::dark().rgba(r.role), r.dark) << paletteRoleName(r.role);
    }
    // The alpha here is 15 of 255, so a conversion that dropped it would turn a faint tint into a
    // solid colour.
    EXPECT_EQ(AppPalette::light().color(PaletteRole::tintSubtle).alpha(), 0x0F) << "alpha survives the QColor";
}

TEST(AppPalette, LerpEndsAreTheEndsAndTheMiddleBlendsEveryChannel)
{
    const AppPalette& light = AppPalette::light();
    const AppPalette& dark = AppPalette::dark();
    EXPECT_EQ(light.lerp(dark, 0), light);
    EXPECT_EQ(light.lerp(dark, 1), dark);
    // The barrier's alpha goes from 0x59 (89) to 0x8C (140). The middle is 114.5, which rounds up
    // to 115, or 0x73.
    const AppPalette mid = light.lerp(dark, 0.5);
    EXPECT_EQ(mid.rgba(PaletteRole::barrier), qRgba(0, 0, 0, 0x73)) << "alpha blends too";
    EXPECT_EQ(mid.rgba(PaletteRole::background), qRgba(0x8D, 0x8C, 0x89, 0xFF));
    // Only the roles named in the list change; the others keep the source palette's values.
    const AppPalette changed = light.copyWith({{PaletteRole::chatCanvas, 0xFF112233}});
    EXPECT_EQ(changed.rgba(PaletteRole::chatCanvas), 0xFF112233u);
    EXPECT_EQ(changed.rgba(PaletteRole::background), light.rgba(PaletteRole::background));
}

TEST(AppTheme, ThemesAreBuiltOnceAndDrawQtWidgetsInThePaletteColours)
{
    // Comparing addresses shows that both calls return the same object, not merely equal themes.
    EXPECT_EQ(&AppTheme::desktopDarkTheme(), &AppTheme::desktopDarkTheme());
    EXPECT_EQ(AppTheme::desktopDarkTheme().palette(), AppTheme::dark().palette());
    EXPECT_TRUE(AppTheme::desktopLightTheme().desktop());
    const QPalette light = AppTheme::light().qtPalette();
    EXPECT_EQ(light.color(QPalette::Window).rgba(), 0xFFFAFAF8u);
    EXPECT_EQ(light.color(QPalette::WindowText).rgba(), 0xFF1A1A18u);
    EXPECT_EQ(AppTheme::dark().qtPalette().color(QPalette::Window).rgba(), 0xFF1F1D1Au);
    // The desktop dark theme has the same palette as dark(), as checked above, yet its window
    // colour is a different one.
    EXPECT_EQ(AppTheme::desktopDarkTheme().qtPalette().color(QPalette::Window).rgba(), 0xFF1A1815u);
    // These are the decimal channels of the accent 0xFFFF812A: 0xFF = 255, 0x81 = 129 and 0x2A =
    // 42.
    EXPECT_TRUE(AppTheme::light().styleSheet().contains("rgba(255,129,42,255)")) << "the elevated button's accent";
}

TEST(TextScale, DensityFollowsThePixelRatioAndThePinnedStripNeverShrinks)
{
    // The step lies at exactly 1.25, which already takes the smaller factor. NaN takes it too, as
    // it would under a check of ratio < 1.25, which is false for NaN.
    struct Case {
        double ratio;
        double factor;
    } cases[] = {{1.0, 0.95}, {1.24, 0.95}, {1.25, 0.875}, {2.0, 0.875},
                 {std::numeric_limits<double>::quiet_NaN(), 0.875}};
    for (const Case& c : cases) EXPECT_EQ(desktopDensityFactor(c.ratio), c.factor) << c.ratio;
    EXPECT_DOUBLE_EQ(pinnedCardHeight(1.0, 1.0), 72);
    EXPECT_DOUBLE_EQ(pinnedCardHeight(0.8, 1.25), 72) << "never below 72";
    // Above 1 the first argument adds height in proportion: 72 + 0.5 * 42.44 = 93.22. Below 1
    // nothing is taken off.
    EXPECT_NEAR(pinnedCardHeight(1.5, 1.25), 72 + 0.5 * 42.44, 1e-9);
    // Styles without a scale follow the applied one, which tests sharing this program may leave changed.
    const double applied = AppTextScale::current();
    // The scale is shared by the whole program, so it is put back right after the check. EXPECT_EQ
    // does not leave the test on failure, so the restoring line still runs.
    AppTextScale::setCurrent(1.0);
    EXPECT_EQ(AppTextStyles::bodyMedium().font().pixelSize(), 15);
    AppTextScale::setCurrent(applied);
    // A scale passed in is used instead of the applied one: 15 * 1.1 * 0.95 = 15.675, which rounds
    // to 16 pixels.
    EXPECT_EQ(AppTextStyles::bodyMedium().font(1.1 * desktopDensityFactor(1.0)).pixelSize(), 16);
    EXPECT_EQ(AppTextStyles::titleLarge().font().families().first(), "Noto Sans SC");
}

} // namespace
