#pragma once
// The application's themes (light, dark and their desktop variants), the shared text styles
// and the text scaling rules. A theme carries its palette, the QPalette that Qt's own widgets
// draw with and the component settings as one style sheet.
//
//   const AppTheme& theme = AppTheme::forBrightness(Brightness::dark);
//   qApp->setPalette(theme.qtPalette());
//   label->setFont(AppTextStyles::bodyMedium().font());

#include "app/core/theme/app_palette.h"
#include "app/core/theme/brightness.h"

#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>

struct AppTextStyle {
    int pixelSize;
    int weight;            // 100..900
    double lineHeight;     // multiple of the size
    std::optional<double> letterSpacing;

    // Noto Sans SC with the fallback families, at this size and weight, under the applied
    // text scale or the given one.
    QFont font() const;
    QFont font(double scale) const;
};

// The text scale the root widget applies above every page: the user's font scale, then the
// desktop density. Text styles built without an explicit scale use it.
namespace AppTextScale {
double current();
void setCurrent(double scale);
} // namespace AppTextScale

namespace AppTextStyles {
const QStringList& fontFamilies();
const AppTextStyle& displayLarge();
const AppTextStyle& titleLarge();
const AppTextStyle& titleMedium();
const AppTextStyle& bodyLarge();
const AppTextStyle& bodyMedium();
const AppTextStyle& bodySmall();
const AppTextStyle& labelSmall();
const AppTextStyle& labelXs();
} // namespace AppTextStyles

class AppTheme {
public:
    static const AppTheme& light();
    static const AppTheme& dark();
    static const AppTheme& desktopLightTheme();
    static const AppTheme& desktopDarkTheme();
    static const AppTheme& forBrightness(Brightness brightness);

    // A theme like base with another palette (the chat colour scheme's); style sheet rebuilt.
    AppTheme(const AppTheme& base, const AppPalette& palette);

    Brightness brightness() const { return brightness_; }
    bool desktop() const { return desktop_; }
    const AppPalette& palette() const { return palette_; }
    QPalette qtPalette() const;
    // The component settings (buttons, fields, menus, dialogs, lists, tooltips).
    const QString& styleSheet() const { return styleSheet_; }
    // The same settings with their text sizes under a text scale.
    QString styleSheet(double textScale) const;

private:
    AppTheme(Brightness brightness, bool desktop, const AppPalette& palette);

    Brightness brightness_;
    bool desktop_;
    AppPalette palette_;
    QString styleSheet_;
};

// The desktop's text density: 0.875 from a device pixel ratio of 1.25 up (and for NaN), else 0.95.
double desktopDensityFactor(double devicePixelRatio);
// The operating system's own text scale without the density; never below 1.
double desktopOsTextScale(double textScale, double devicePixelRatio);
// The pinned-card strip above a transcript: 72 px, taller when the system enlarges text.
double pinnedCardHeight(double textScale, double devicePixelRatio);
inline double cjkPillOpticalLiftFor(double fontSize)
{
    return 0.12 * fontSize;
}
