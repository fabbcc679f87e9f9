#pragma once
// How a widget finds its palette: the nearest ThemeScope among its ancestors carries the
// theme; without one the light palette answers. The lookup walks parents and allocates nothing.
//
//   const AppPalette& p = AppPaletteContext::palette(this);

#include "app/core/theme/app_theme.h"

#include <QWidget>

class ThemeScope : public QWidget {
    Q_OBJECT
public:
    explicit ThemeScope(QWidget* parent = nullptr) : QWidget(parent) {}

    const AppTheme& theme() const { return theme_ ? *theme_ : AppTheme::light(); }

protected:
    // The theme must outlive the scope (the built-in themes and the root's memo do).
    void setTheme(const AppTheme& theme) { theme_ = &theme; }

private:
    const AppTheme* theme_ = nullptr;
};

namespace AppPaletteContext {
const AppPalette& palette(const QWidget* widget);
const AppTheme& theme(const QWidget* widget);
} // namespace AppPaletteContext
