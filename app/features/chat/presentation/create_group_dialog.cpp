#include "app/features/chat/presentation/create_group_dialog.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QUrl>
#include <QVBoxLayout>

QString randomGroupTitle()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    for (int i = 0; i < 4; ++i) code += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
    return appL10n().chatGroupDefaultName(code);
}

CreateGroupDialog::CreateGroupDialog(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    const AppLocalizations& l10n = appL10n();
    setObjectName(QStringLiteral("create-group"));
    resize(420, 560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(16, 16, 16, 16);
    outer->addLayout(layout, 1);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("create-group-name"));
    name_->setPlaceholderText(l10n.chatGroupNameLabel());
    name_->setAlignment(Qt::AlignCenter);
    name_->setFrame(false);
    friends_ = new QListWidget(this);
    noFriends_ = new QLabel(l10n.chatGroupNoFriends(), this);
    noFriends_->setAlignment(Qt::AlignCenter);
    // A primary button in the sheet's footer: pale without a pick, its spinner while creating.
    create_ = AppButton::primary(l10n.chatGroupCreateAction(), {}, {.size = AppButtonSize::medium, .fullWidth = false});
    create_->setObjectName(QStringLiteral("create-group-action"));
    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->hide();
    layout->addWidget(name_);
    layout->addWidget(friends_, 1);
    layout->addWidget(noFriends_, 1);
    layout->addWidget(error_);
    outer->addWidget(new DesktopModalFooter(create_, {}, this));
    openGroup = [this](const QString& chatId, const QString& title) {
        ChatSelection s;
        s.sessionId = chatId;
        s.name = title;
        s.isGroup = true;
        if (auto router = scope_.read(appRouterProvider)) router->push(chatRoomLocation(s));
    };
    connect(friends_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const QString id = item->data(Qt::UserRole).toString();
        if ((item->checkState() == Qt::Checked) != picked_.contains(id)) toggle(id);
    });
    sub_ = scope_.listen(
        friendsProvider, [this](const AsyncValue<FriendList>&) { rebuildFriends(); }, false);
    rebuildFriends();
    refresh();
    name_->setFocus();
}

CreateGroupDialog::~CreateGroupDialog() { *alive_ = false; }

QString CreateGroupDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

void CreateGroupDialog::rebuildFriends()
{
    const AsyncValue<FriendList> value = scope_.read(friendsProvider);
    const FriendList* list = value.valueOrNull();
    QSignalBlocker block(friends_);
    friends_->clear();
    if (list) {
        for (const Friendship& f : *list) {
            auto* item = new QListWidgetItem(f.displayName(), friends_);
            item->setData(Qt::UserRole, f.id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(picked_.contains(f.id) ? Qt::Checked : Qt::Unchecked);
        }
    }
    const bool none = list && list->isEmpty();
    friends_->setVisible(!none);
    noFriends_->setVisible(none);
}

void CreateGroupDialog::refresh()
{
    const AppLocalizations& l10n = appL10n();
    setWindowTitle(picked_.isEmpty() ? l10n.chatGroupCreateTitle() : l10n.chatGroupCreateTitleCount(int(picked_.size())));
    // In a sheet the page keeps the sheet's title up to date itself.
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(this)) chrome->setTitle(windowTitle());
    create_->setOnTap(!creating_ && !picked_.isEmpty() ? AppButton::OnTap([this] { create(); }) : AppButton::OnTap());
    create_->setLoading(creating_);
}

void CreateGroupDialog::toggle(const QString& userId)
{
    if (picked_.removeAll(userId) == 0) picked_.push_back(userId);
    QSignalBlocker block(friends_);
    for (int i = 0; i < friends_->count(); ++i) {
        QListWidgetItem* item = friends_->item(i);
        item->setCheckState(picked_.contains(item->data(Qt::UserRole).toString()) ? Qt::Checked : Qt::Unchecked);
    }
    refresh();
}

void CreateGroupDialog::create()
{
    if (picked_.isEmpty()) {
        error_->setText(appL10n().chatGroupSelectMember());
        error_->show();
        return;
    }
    if (creating_) return;
    creating_ = true;
    error_->hide();
    refresh();
    const QString typed = name_->text().trimmed();
    const QString title = typed.isEmpty() ? randomGroupTitle() : typed;
    fireAndForget("chats.create_group", [](CreateGroupDialog* self, std::shared_ptr<bool> alive, ProviderContainer* scope,
                                           QString title, QList<QString> members) -> Task<void> {
        try {
            auto groups = scope->read(groupRepositoryProvider);
            const QString id = co_await groups->createGroup(title, members);
            scope->read(chatListProvider.notifier)->load();
            if (!*alive) co_return;
            self->creating_ = false;
            if (DesktopModalSheet::of(self)) popModalResult(self, id);
            else self->close();
            self->openGroup(id, title);
        } catch (...) {
            if (!*alive) co_return;
            const QString why = humanError(std::current_exception());
            self->error_->setText(appL10n().chatGroupCreateFailed(why));
            self->error_->show();
            self->creating_ = false;
            self->refresh();
        }
    }(this, alive_, &scope_, title, picked_));
}
