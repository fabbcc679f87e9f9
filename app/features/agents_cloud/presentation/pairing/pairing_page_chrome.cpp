/*
 * Gives a pairing page its title and back button, in a bar of its own or, inside a desktop sheet,
 * through the sheet's chrome. The title is kept here and written to the label at once, while sync
 * asks on each call whether the page sits in a sheet and picks the place that shows it. The
 * constructor does not call sync, so the page has to do that once it is placed.
 */
#include "app/features/agents_cloud/presentation/pairing/pairing_page_chrome.h"

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/shared/kit_icons.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

PairingPageChrome::PairingPageChrome(QWidget* page, QString title, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent ? parent : page), page_(page), title_(std::move(title))
{
    setObjectName(QStringLiteral("pairing-page-bar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(title_);
    label_->setObjectName(QStringLiteral("pairing-page-title"));
    QFont f = label_->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    label_->setFont(f);
    auto* back = new AppBackButton(kitIcon(KitIcon::back), std::move(onBack));
    back->setObjectName(QStringLiteral("pairing-page-back"));
    layout->addWidget(new FrostedAppBar({.title = label_, .leading = back, .centerTitle = true}));
}

void PairingPageChrome::setTitle(const QString& title)
{
    title_ = title;
    label_->setText(title);
    sync();
}

void PairingPageChrome::sync()
{
    const bool inSheet = pairingPageInSheet(page_);
    setVisible(!inSheet);
    if (!inSheet) return;
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(page_)) {
        // Only the sheet's top page names it.
        const DesktopModalSheet* sheet = DesktopModalScope::of(page_);
        // A page that is not on top must leave the sheet's title alone, or a late setTitle on it
        // would rename the page the user is looking at. The ancestor test lets a page through when
        // the stack's top is a widget that contains it.
        if (sheet && sheet->stack() && sheet->stack()->top() && sheet->stack()->top() != page_
            && !sheet->stack()->top()->isAncestorOf(page_))
            return;
        chrome->setTitle(title_);
    }
}

bool pairingPageInSheet(const QWidget* page)
{
    return DesktopModalScope::of(page) != nullptr;
}
