/*
 * Builds the themes, fonts and text scaling rules from the palettes. An AppTheme fixes brightness,
 * desktop flag and palette at construction and renders its style sheet once at scale 1; other
 * scales are rendered on request. Fonts take a separate route: AppTextStyle reads the process-wide
 * scale in AppTextScale unless given one, so that scale has to be set before the fonts are made.
 * The functions at the end work out desktop density and sizes from the device pixel ratio and the
 * system's text scale.
 */
#include "app/core/theme/app_theme.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

// Alpha is written as 0..255 like the other channels: 0x40FF812A becomes "rgba(255,129,42,64)".
QString css(QRgb c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

QString css(const QColor& c)
{
    return css(c.rgba());
}

// The component settings of a theme. Literal text colours are the palette's own values.
QString themeStyleSheet(const AppPalette& p, Brightness b, bool desktop, double textScale = 1.0)
{
    // Rounds to whole pixels and never goes below 1: 17 at a scale of 1.5 is 25.5 and gives 26.
    // The 1L matches the long that lround returns, as std::max needs equal types. Button font
    // sizes pass through here; paddings, radii and the minimum height stay fixed.
    const auto px = [textScale](int size) { return QString::number(std::max(1L, std::lround(size * textScale))); };
    const bool dark = b == Brightness::dark;
    const QString accent = css(p.accent());
    const QString text = css(p.textPrimary());
    // These fills depend on brightness and the desktop flag, not on the palette, so a theme built
    // from a changed palette keeps them. The non-desktop focused fill below does come from the
    // palette.
    const QString fieldFill = desktop ? (dark ? css(QRgb(0xFF322E27)) : css(QRgb(0xFFF0F0F0)))
                                      : (dark ? css(QRgb(0xFF2F2C25)) : css(QRgb(0xFFF5F3EE)));
    const QString focusedFill = desktop ? (dark ? css(QRgb(0xFF3B372F)) : css(QRgb(0xFFFFFFFF)))
                                        : css(p.inputFocusedFill());
    const QString danger = css(p.danger());
    QString s;
    // The multi-argument arg() fills the four places in one pass, so their order must follow %1 to
    // %4.
    s += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                        " border-radius: 12px; padding: 8px 16px; selection-background-color: %4; }\n")
             .arg(fieldFill, text, css(p.border()), css(QRgb(0x40FF812A)));
    s += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { background: %1; }\n").arg(focusedFill);
    // Matches a dynamic property named "error" on the field. Qt does not re-evaluate such
    // selectors when the property changes, so the widget has to be polished again.
    s += QStringLiteral("QLineEdit[error=\"true\"] { border: 1px solid %1; }\n").arg(danger);
    // Desktop buttons are neutral and sized by their padding; the others are accent-filled and at
    // least 52 px high.
    if (desktop) {
        s += QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                            " padding: 8px 16px; font-size: %3px; font-weight: 600; }\n")
                 .arg(dark ? css(QRgb(0xFF322E27)) : css(QRgb(0xFFF0F0F0)), text, px(14));
    } else {
        s += QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                            " min-height: 52px; padding: 0 16px; font-size: %3px; font-weight: 600; }\n")
                 .arg(accent, css(p.onAccent()), px(17));
    }
    s += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(css(p.textTertiary()));
    // The zero minimum height undoes the 52 px of the non-desktop rule. The text colour changes
    // with the background: onAccent is meant for an accent fill, which a flat button lacks.
    s += QStringLiteral("QPushButton[flat=\"true\"] { background: transparent; color: %1; min-height: 0; }\n")
             .arg(desktop ? text : accent);
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 0.5px solid %3; border-radius: 10px; padding: 4px; }\n"
                        "QMenu::item:selected { background: %4; }\n")
             .arg(css(p.surface()), text, css(p.border()), css(p.tintSubtle()));
    s += QStringLiteral("QDialog { background: %1; color: %2; }\n").arg(css(p.surface()), text);
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; }\n")
             .arg(css(p.snackBackground()), css(p.snackText()));
    s += QStringLiteral("QListView, QListWidget, QTreeView { background: %1; color: %2; border: none; }\n")
             .arg(css(p.surface()), text);
    s += QStringLiteral("QCheckBox::indicator:checked { background: %1; }\n").arg(text);
    return s;
}

// Size, weight, line height and letter spacing, in that order. A line height is a multiple of the
// size: 17 times 1.47 is about 25 px.
const AppTextStyle kDisplayLarge{28, 600, 1.14, -0.5};
const AppTextStyle kTitleLarge{20, 600, 1.2, -0.25};
const AppTextStyle kTitleMedium{17, 500, 1.29, -0.1};
const AppTextStyle kBodyLarge{17, 400, 1.47, std::nullopt};
const AppTextStyle kBodyMedium{15, 400, 1.5, std::nullopt};
const AppTextStyle kBodySmall{13, 400, 1.38, std::nullopt};
const AppTextStyle kLabelSmall{11, 500, 1.27, 0.1};
const AppTextStyle kLabelXs{10, 500, 1.0, 0.2};

// Shared by the whole process and read when a font is built; a QFont made earlier keeps its size
// after a change.
double appliedTextScale = 1.0;

} // namespace

namespace AppTextScale {
double current()
{
    return appliedTextScale;
}
void setCurrent(double scale)
{
    // Zero, negative, infinite and NaN scales fall back to 1.0, so current() is a usable factor.
    appliedTextScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
}
} // namespace AppTextScale

QFont AppTextStyle::font() const
{
    return font(AppTextScale::current());
}

// Applies family, size, weight and spacing. QFont has no line height, so whoever lays out the text
// must apply lineHeight.
QFont AppTextStyle::font(double scale) const
{
    QFont f;
    f.setFamilies(AppTextStyles::fontFamilies());
    // QFont rejects a pixel size of 0 or less, hence the minimum of 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize * scale))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    // Spacing is in absolute pixels and does not follow the scale: displayLarge at 1.5 is 42 px
    // with spacing still -0.5.
    if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return f;
}

namespace AppTextStyles {
const QStringList& fontFamilies()
{
    // The order is the order of preference in which Qt looks for an installed family.
    static const QStringList families{QStringLiteral("Noto Sans SC"), QStringLiteral("Microsoft YaHei UI"),
                                      QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                                      QStringLiteral("Source Han Sans SC")};
    return families;
}
const AppTextStyle& displayLarge() { return kDisplayLarge; }
const AppTextStyle& titleLarge() { return kTitleLarge; }
const AppTextStyle& titleMedium() { return kTitleMedium; }
const AppTextStyle& bodyLarge() { return kBodyLarge; }
const AppTextStyle& bodyMedium() { return kBodyMedium; }
const AppTextStyle& bodySmall() { return kBodySmall; }
const AppTextStyle& labelSmall() { return kLabelSmall; }
const AppTextStyle& labelXs() { return kLabelXs; }
} // namespace AppTextStyles

AppTheme::AppTheme(Brightness brightness, bool desktop, const AppPalette& palette)
    : brightness_(brightness), desktop_(desktop), palette_(palette),
      styleSheet_(themeStyleSheet(palette, brightness, desktop))
{
}

QString AppTheme::styleSheet(double textScale) const
{
    // Scale 1.0 returns the stored sheet; any other value renders the whole sheet anew on each
    // call, so callers should keep the result.
    return textScale == 1.0 ? styleSheet_ : themeStyleSheet(palette_, brightness_, desktop_, textScale);
}

AppTheme::AppTheme(const AppTheme& base, const AppPalette& palette)
    : AppTheme(base.brightness_, base.desktop_, palette)
{
}

const AppTheme& AppTheme::light()
{
    // Built on first call and kept until the program ends, so references to it may be held.
    static const AppTheme theme(Brightness::light, false, AppPalette::light());
    return theme;
}

const AppTheme& AppTheme::dark()
{
    static const AppTheme theme(Brightness::dark, false, AppPalette::dark());
    return theme;
}

const AppTheme& AppTheme::desktopLightTheme()
{
    // Desktop themes use the same palettes as the others; the flag alone makes the difference in
    // sheet and window background.
    static const AppTheme theme(Brightness::light, true, light().palette());
    return theme;
}

const AppTheme& AppTheme::desktopDarkTheme()
{
    static const AppTheme theme(Brightness::dark, true, dark().palette());
    return theme;
}

const AppTheme& AppTheme::forBrightness(Brightness brightness)
{
    return brightness == Brightness::dark ? dark() : light();
}

QPalette AppTheme::qtPalette() const
{
    const AppPalette& p = palette_;
    const QColor background = desktop_ ? p.desktopBackground() : p.background();
    QPalette q;
    // Groups are set one by one because the disabled one takes textTertiary for its three text
    // roles.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        q.setColor(g, QPalette::Window, background);
        q.setColor(g, QPalette::Base, p.surface());
        q.setColor(g, QPalette::AlternateBase, p.surfaceMuted());
        q.setColor(g, QPalette::WindowText, g == QPalette::Disabled ? p.textTertiary() : p.textPrimary());
        q.setColor(g, QPalette::Text, g == QPalette::Disabled ? p.textTertiary() : p.textPrimary());
        q.setColor(g, QPalette::ButtonText, g == QPalette::Disabled ? p.textTertiary() : p.textPrimary());
        q.setColor(g, QPalette::Button, p.surface());
        q.setColor(g, QPalette::PlaceholderText, p.textTertiary());
        q.setColor(g, QPalette::Highlight, p.accent());
        q.setColor(g, QPalette::HighlightedText, p.onAccent());
        q.setColor(g, QPalette::Link, p.accent());
        q.setColor(g, QPalette::ToolTipBase, p.snackBackground());
        q.setColor(g, QPalette::ToolTipText, p.snackText());
        q.setColor(g, QPalette::Mid, p.border());
        q.setColor(g, QPalette::Light, p.surface());
        q.setColor(g, QPalette::Dark, p.border());
        q.setColor(g, QPalette::BrightText, p.onAccent());
    }
    return q;
}

double desktopDensityFactor(double devicePixelRatio)
{
    // NaN fails every ordered comparison, so it needs its own test to get the denser factor.
    if (std::isnan(devicePixelRatio) || devicePixelRatio >= 1.25) return 0.875;
    return 0.95;
}

double desktopOsTextScale(double textScale, double devicePixelRatio)
{
    const double factor = desktopDensityFactor(devicePixelRatio);
    // The density factor stands on both sides and cancels out: a text scale of 1.5 at ratio 2
    // gives 131.25 / 87.5 = 1.5.
    const double scaled = (100.0 * factor * textScale) / (factor * 100.0);
    return scaled < 1.0 ? 1.0 : scaled;
}

double pinnedCardHeight(double textScale, double devicePixelRatio)
{
    // A scale of 1.5 gives 72 + 0.5 * 42.44 = 93.22; at 1 or below the height stays 72, as the
    // scale never drops under 1.
    return 72 + (desktopOsTextScale(textScale, devicePixelRatio) - 1) * 42.44;
}
