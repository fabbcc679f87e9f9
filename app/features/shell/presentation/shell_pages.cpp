#include "app/features/shell/presentation/shell_pages.h"

#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/router/router_view.h"
#include "app/core/router/stand_in_page.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"

#include <QListWidget>
#include <QVBoxLayout>

void addShellPages(RoutePages& pages, ProviderContainer& scope, ShellHosted hosted)
{
    ProviderContainer* s = &scope;
    pages.shell(app_paths::mainShell, [s, hosted](QWidget* child, const RouteState& state, AppRouter& router) -> QWidget* {
        return new MainShellDesktop(*s, router, child, state.path, hosted);
    });
    pages.page(app_paths::contacts, [s](const RouteState&, AppRouter&) -> QWidget* { return new ContactsListStandIn(*s); });
    // Tabs whose pages are not built yet name themselves, not their route.
    const std::pair<QString, const QString& (AppLocalizations::*)() const> places[] = {
        {app_paths::moments, &AppLocalizations::momentsTitle},
        {app_paths::zandel, &AppLocalizations::zandelTitle},
    };
    for (const auto& place : places) {
        const auto title = place.second;
        pages.page(place.first, [title](const RouteState&, AppRouter&) -> QWidget* { return new StandInPage((appL10n().*title)()); });
    }
}

ContactsListStandIn::ContactsListStandIn(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("contacts-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(this);
    list_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(list_);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { selectRow(row); });
    sub_ = scope_.listen(friendsProvider, [this](const AsyncValue<FriendList>&) { rebuild(); });
    rebuild();
}

int ContactsListStandIn::rowCount() const
{
    return list_->count();
}

void ContactsListStandIn::selectRow(int row)
{
    if (row < 0 || row >= ids_.size()) return;
    scope_.read(selectedContactProvider.notifier)->setState(ids_.at(row));
}

void ContactsListStandIn::rebuild()
{
    const AsyncValue<FriendList> friends = scope_.read(friendsProvider);
    const QSignalBlocker quiet(list_);
    list_->clear();
    ids_.clear();
    if (!friends.hasValue()) return;
    const std::optional<QString> selected = scope_.read(selectedContactProvider);
    for (const Friendship& f : *friends.valueOrNull()) {
        list_->addItem(f.displayName());
        ids_.append(f.id);
        if (selected == f.id) list_->setCurrentRow(static_cast<int>(ids_.size()) - 1);
    }
}
