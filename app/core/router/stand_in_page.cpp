/*
 * Builds a placeholder page from one centred label; the equal stretches above and below keep it in
 * the middle, and RouterView passes the location's path as the title.
 */
#include "app/core/router/stand_in_page.h"

#include "app/core/theme/app_theme.h"

#include <QLabel>
#include <QVBoxLayout>

StandInPage::StandInPage(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("standInPage"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("standInTitle"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppTextStyles::titleLarge().font());
    layout->addStretch();
    layout->addWidget(label);
    layout->addStretch();
}
