/*
 * Expands the role list into light values, dark values and names, and derives new palettes from
 * existing ones. The arrays and the PaletteRole enum come from the same list, so a role's number
 * is its index in each of them. Copies and blends leave their source palette unchanged.
 */
#include "app/core/theme/app_palette.h"

#include <cmath>

namespace {

constexpr AppPalette::Colors kLightColors{
#define HALVORN_PALETTE_LIGHT(name, light, dark) QRgb(light),
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_LIGHT)
#undef HALVORN_PALETTE_LIGHT
};

constexpr AppPalette::Colors kDarkColors{
#define HALVORN_PALETTE_DARK(name, light, dark) QRgb(dark),
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_DARK)
#undef HALVORN_PALETTE_DARK
};

constexpr const char* kRoleNames[] = {
#define HALVORN_PALETTE_NAME(name, light, dark) #name,
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_NAME)
#undef HALVORN_PALETTE_NAME
};

// Constant-initialised, so other static objects may read the palettes during their own
// construction.
const AppPalette kLightPalette{kLightColors};
const AppPalette kDarkPalette{kDarkColors};

int lerpChannel(int a, int b, double t)
{
    // Rounds to the nearest step: 0 to 255 at t = 0.5 is 127.5 and gives 128.
    return static_cast<int>(std::lround(a + (b - a) * t));
}

} // namespace

const char* paletteRoleName(PaletteRole role)
{
    return kRoleNames[static_cast<int>(role)];
}

const AppPalette& AppPalette::light()
{
    return kLightPalette;
}

const AppPalette& AppPalette::dark()
{
    return kDarkPalette;
}

AppPalette AppPalette::copyWith(std::initializer_list<std::pair<PaletteRole, QRgb>> changes) const
{
    Colors next = colors_;
    // If a role is listed twice, the later value wins.
    for (const auto& [role, value] : changes) next[static_cast<int>(role)] = value;
    return AppPalette(next);
}

QRgb lerpRgba(QRgb a, QRgb b, double t)
{
    // Keep t within 0..1: qRgba masks channels to 8 bits, so an overshoot to 260 would wrap to 4.
    return qRgba(lerpChannel(qRed(a), qRed(b), t), lerpChannel(qGreen(a), qGreen(b), t),
                 lerpChannel(qBlue(a), qBlue(b), t), lerpChannel(qAlpha(a), qAlpha(b), t));
}

AppPalette AppPalette::lerp(const AppPalette& other, double t) const
{
    Colors next{};
    for (int i = 0; i < kPaletteRoleCount; ++i) next[i] = lerpRgba(colors_[i], other.colors_[i], t);
    return AppPalette(next);
}
