#pragma once
// The application's own named colours, one light and one dark constant. Every screen takes its
// colours from here; the chat colour scheme derives a palette with other chat colours.
//
//   const AppPalette& p = AppPalette::light();
//   painter.fillRect(r, p.bubbleOutgoing());
//   AppPalette schemed = p.copyWith({{PaletteRole::chatCanvas, 0xFFEEE8DD}});

#include <QColor>

#include <array>
#include <initializer_list>
#include <utility>

// Field, light value, dark value (0xAARRGGBB), in declaration order.
#define HALVORN_PALETTE_ROLES(X) \
    X(accent, 0xFFFF812A, 0xFFFF812A) \
    X(accentSoft, 0xFFFFF3EA, 0xFF4A2E18) \
    X(accentDeep, 0xFFD96A1C, 0xFFD96A1C) \
    X(background, 0xFFFAFAF8, 0xFF1F1D1A) \
    X(surface, 0xFFFFFFFF, 0xFF28251F) \
    X(surfaceMuted, 0xFFF5F3EE, 0xFF2F2C25) \
    X(avatarFill, 0xFFFCFAF5, 0xFF383530) \
    X(avatarBorder, 0xE6D6CEC1, 0xFF55504A) \
    X(skeleton, 0xFFF0EDE7, 0xFF2A2722) \
    X(textPrimary, 0xFF1A1A18, 0xFFF4EFE7) \
    X(textSecondary, 0xFF5A5A55, 0xFFB3ADA2) \
    X(textTertiary, 0xFF9A9A94, 0xFF7A7770) \
    X(onAccent, 0xFFFFFFFF, 0xFFFFFFFF) \
    X(border, 0xFFE8E6E0, 0xFF3A3630) \
    X(divider, 0xFFE8E6E0, 0xFF3A3630) \
    X(inputFocusedFill, 0xFFFFFFFF, 0xFF383530) \
    X(fieldFill, 0xFFFFFFFF, 0xFF3B372F) \
    X(bubbleOutgoing, 0xFFF4ECE2, 0xFF3D342A) \
    X(bubbleOutgoingBorder, 0xFFE2D8CA, 0xFF4A3F32) \
    X(bubbleIncoming, 0xFFFFFFFF, 0xFF28251F) \
    X(chatCanvas, 0xFFFAFAF8, 0xFF1F1D1A) \
    X(chatCanvasAlt, 0xFFF0EDE7, 0xFF2A2722) \
    X(chatAccent, 0xFFFF812A, 0xFFFF812A) \
    X(bubbleIncomingBorder, 0xFFE8E6E0, 0xFF3A3630) \
    X(tintSubtle, 0x0F000000, 0x0FFFFFFF) \
    X(tintStrong, 0x1C000000, 0x1CFFFFFF) \
    X(encryptedBubbleIncoming, 0xFFFFFFFF, 0xFF28251F) \
    X(encryptedBubbleOutgoing, 0xFFEDE3F5, 0xFF3A2D52) \
    X(encryptedBorderOutgoing, 0xFF8E7BC8, 0xFF8E7BC8) \
    X(encryptedBorderIncoming, 0xFFB4A0DE, 0xFF9078C8) \
    X(encryptedAccent, 0xFF6A4DBA, 0xFFC9B4F4) \
    X(hairline, 0x14000000, 0x1AFFFFFF) \
    X(wallpaperDim, 0xFF000000, 0xFF000000) \
    X(desktopSeparator, 0x14000000, 0x14000000) \
    X(mediaScrim, 0x40000000, 0x40000000) \
    X(barrier, 0x59000000, 0x8C000000) \
    X(mediaScrimStrong, 0x66000000, 0x66000000) \
    X(dangerSoft, 0xFFFFEFEF, 0xFF3A1A1A) \
    X(warningSoft, 0xFFF8EFDB, 0xFF332B18) \
    X(successSoft, 0xFFEAEFE8, 0xFF1E331A) \
    X(snackBackground, 0xFF26211B, 0xFFEBE5DA) \
    X(snackText, 0xFFFFFFFF, 0xFF26211B) \
    X(iconSecondary, 0xFF5A5A55, 0xFFB3ADA2) \
    X(mediaPlaceholderIcon, 0xFF8A8A84, 0xFF88857D) \
    X(commandBlockFill, 0x80F5F3EE, 0x802F2C25) \
    X(selectedControl, 0xFFFF812A, 0xFFFF812A) \
    X(fileChipIcon, 0xFF7A7770, 0xFF94908A) \
    X(success, 0xFF6B8E5A, 0xFF8CAB7D) \
    X(warning, 0xFFC9963B, 0xFFD4A852) \
    X(danger, 0xFFD9433E, 0xFFD96A5A) \
    X(illustration, 0xFFD6D2CC, 0xFF4A453E) \
    X(desktopBackground, 0xFFF2F2F2, 0xFF1A1815) \
    X(desktopControlFill, 0xFFF0F0F0, 0xFF322E27) \
    X(desktopBarrier, 0x73000000, 0xCC000000) \
    X(desktopPanel, 0xFFFFFFFF, 0xFF28251F) \
    X(desktopSidebar, 0xFFF2F2F2, 0xFF28251F) \
    X(desktopSelectedRow, 0xFFFFFFFF, 0xFF322E27) \
    X(desktopCard, 0xFFFFFFFF, 0xFF2F2C25) \
    X(railGlow, 0x99FFFFFF, 0x1FFFFFFF) \
    X(inlineCodeFill, 0x80F0F0F0, 0x80322E27)

enum class PaletteRole : int {
#define HALVORN_PALETTE_ENUM(name, light, dark) name,
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_ENUM)
#undef HALVORN_PALETTE_ENUM
};

inline constexpr int kPaletteRoleCount = 0
#define HALVORN_PALETTE_COUNT(name, light, dark) +1
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_COUNT)
#undef HALVORN_PALETTE_COUNT
    ;

// The field name of a role ("accent"), for diagnostics and tests.
const char* paletteRoleName(PaletteRole role);

class AppPalette {
public:
    using Colors = std::array<QRgb, kPaletteRoleCount>;

    constexpr explicit AppPalette(const Colors& colors) : colors_(colors) {}

    static const AppPalette& light();
    static const AppPalette& dark();

    QColor color(PaletteRole role) const { return QColor::fromRgba(rgba(role)); }
    QRgb rgba(PaletteRole role) const { return colors_[static_cast<int>(role)]; }
    const Colors& colors() const { return colors_; }

#define HALVORN_PALETTE_GETTER(name, light, dark) \
    QColor name() const { return color(PaletteRole::name); }
    HALVORN_PALETTE_ROLES(HALVORN_PALETTE_GETTER)
#undef HALVORN_PALETTE_GETTER

    // This palette with the given colours replaced.
    AppPalette copyWith(std::initializer_list<std::pair<PaletteRole, QRgb>> changes) const;
    // Each channel of each colour linearly between this (t = 0) and other (t = 1).
    AppPalette lerp(const AppPalette& other, double t) const;

    bool operator==(const AppPalette&) const = default;

private:
    Colors colors_;
};

// One channel-wise step between two colours, as theme animations blend them.
QRgb lerpRgba(QRgb a, QRgb b, double t);
