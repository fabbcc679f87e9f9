#include "app/core/shell/app_palette_context.h"

namespace AppPaletteContext {

const AppTheme& theme(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const ThemeScope*>(w)) return scope->theme();
    }
    // A sheet or window laid over the root sits beside it, not inside it: it takes the theme of
    // the root in its window.
    if (widget)
        if (const auto* scope = widget->window()->findChild<const ThemeScope*>()) return scope->theme();
    return AppTheme::light();
}

const AppPalette& palette(const QWidget* widget)
{
    return theme(widget).palette();
}

} // namespace AppPaletteContext
