/*
 * Both overloads end in the QFont one, which sets up the label; the style overload only resolves
 * its font first.
 */
#include "app/features/local_agents/presentation/local_agents_text.h"

#include "app/core/theme/app_theme.h"

#include <QLabel>

QLabel* localAgentsText(const QString& text, const QFont& font, QColor color, QWidget* parent, bool wrap)
{
    auto* label = new QLabel(text, parent);
    // QLabel otherwise guesses the format, and text holding tags would show as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QLabel* localAgentsText(const QString& text, const AppTextStyle& style, QColor color, QWidget* parent, bool wrap)
{
    return localAgentsText(text, style.font(), color, parent, wrap);
}
