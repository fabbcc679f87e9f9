/*
 * Gives a label its font once and its palette colour both at construction and each time it is
 * shown.
 */
#include "app/features/profile/presentation/profile_label.h"

#include "app/core/shell/app_palette_context.h"

#include <QHBoxLayout>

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
    // Starts from the label's current palette, so only the text colour changes.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, AppPaletteContext::palette(this).color(role_));
    setPalette(p);
}

QWidget* centredInRow(QWidget* child)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    // Equal stretches on both sides share the spare width, which keeps the child centred.
    row->addStretch(1);
    row->addWidget(child);
    row->addStretch(1);
    return box;
}
