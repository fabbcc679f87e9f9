#include "app/features/profile/presentation/profile_label.h"

#include "app/core/shell/app_palette_context.h"

ProfileLabel::ProfileLabel(QString text, const AppTextStyle& style, PaletteRole role, QWidget* parent)
    : QLabel(std::move(text), parent), role_(role)
{
    setFont(style.font());
    applyColour();
}

void ProfileLabel::showEvent(QShowEvent* event)
{
    // The theme is known once the label sits in the window.
    applyColour();
    QLabel::showEvent(event);
}

void ProfileLabel::applyColour()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, AppPaletteContext::palette(this).color(role_));
    setPalette(p);
}
