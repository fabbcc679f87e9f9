#include "app/core/widgets/shared/update_check_link.h"

#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

UpdateCheckLink::UpdateCheckLink(std::function<Task<void>(QWidget*)> runCheck, QWidget* parent)
    : QWidget(parent), runCheck_(std::move(runCheck)), button_(new QPushButton(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button_);
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    QFont font = button_->font();
    font.setWeight(QFont::Medium);
    button_->setFont(font);
    connect(button_, &QPushButton::clicked, this, &UpdateCheckLink::tapped);
    refresh();
}

void UpdateCheckLink::refresh()
{
    const AppLocalizations& l10n = appL10n();
    button_->setText(checking_ ? l10n.appversionChecking() : l10n.appversionCheckUpdate());
    button_->setEnabled(!checking_);
}

void UpdateCheckLink::setChecking(bool checking)
{
    checking_ = checking;
    refresh();
}

void UpdateCheckLink::tapped()
{
    if (checking_ || !runCheck_) return;
    checking_ = true;
    refresh();
    QPointer<UpdateCheckLink> self(this);
    auto run = [](QPointer<UpdateCheckLink> link, std::function<Task<void>(QWidget*)> check) -> Task<void> {
        try {
            co_await check(link.data());
        } catch (...) {
        }
        if (link) {
            link->checking_ = false;
            link->refresh();
        }
    };
    fireAndForget("appversion.manual", run(self, runCheck_));
}
