/*
 * Lets the user pick friends, name a group and create it. Taps in the friend picker change
 * picked_, and refresh carries picked_ and creating_ over to the title and the create button.
 * Creation runs as a detached coroutine that can outlive the dialog, so it shares the alive_ flag
 * and checks it before touching the dialog again. On success the dialog closes and openGroup
 * pushes the new chat's room.
 */
#include "app/features/chat/presentation/create_group_dialog.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QUrl>
#include <QVBoxLayout>

QString randomGroupTitle()
{
    // 32 characters, leaving out the lookalikes I, O, 0 and 1. bounded(32) yields 0 to 31, so the
    // index stays in range; four draws give 32^4 = 1,048,576 codes, so two groups can still get
    // the same one.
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
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("create-group-name"));
    name_->setPlaceholderText(l10n.chatGroupNameLabel());
    name_->setAlignment(Qt::AlignCenter);
    name_->setFrame(false);
    name_->setFont(AppTextStyles::bodyLarge().font());
    auto* nameRow = new QVBoxLayout;
    nameRow->setContentsMargins(16, 16, 16, 0);
    nameRow->addWidget(name_);
    outer->addLayout(nameRow);
    list_ = new FriendPickerArea(scope_, {.onTap = [this](const QString& id) { toggle(id); },
                                          .searchHint = l10n.chatGroupSearchFriends(),
                                          .emptyText = l10n.chatGroupNoFriends(),
                                          .emptyObjectName = QStringLiteral("create-group-no-friends")},
                                 this);
    outer->addWidget(list_, 1);
    // A primary button in the sheet's footer: pale without a pick, its spinner while creating.
    create_ = AppButton::primary(l10n.chatGroupCreateAction(), {}, {.size = AppButtonSize::medium, .fullWidth = false});
    create_->setObjectName(QStringLiteral("create-group-action"));
    outer->addWidget(new DesktopModalFooter(create_, {}, this));
    // create calls this with the new id once the group exists; without a router nothing is pushed.
    openGroup = [this](const QString& chatId, const QString& title) {
        ChatSelection s;
        s.sessionId = chatId;
        s.name = title;
        s.isGroup = true;
        if (auto router = scope_.read(appRouterProvider)) router->push(chatRoomLocation(s));
    };
    sub_ = scope_.listen(
        friendsProvider, [this](const AsyncValue<FriendList>&) { rebuildFriends(); }, false);
    // Sets the first state from whatever the provider holds now; later changes arrive through the
    // subscription above.
    rebuildFriends();
    refresh();
    name_->setFocus();
}

// The coroutine in create holds its own reference to this flag, so it can still read false after
// the dialog is gone.
CreateGroupDialog::~CreateGroupDialog() { *alive_ = false; }

void CreateGroupDialog::rebuildFriends()
{
    const AsyncValue<FriendList> value = scope_.read(friendsProvider);
    QList<PickerEntry> entries;
    // Without a value the entries stay empty; the AsyncValue itself is passed along too, so the
    // picker receives the state as well as the rows.
    if (const FriendList* list = value.valueOrNull())
        for (const Friendship& f : *list)
            entries.append({.id = f.id, .title = f.displayName(), .avatarUrl = f.avatarUrl, .kind = QStringLiteral("friend")});
    list_->setSource(value, entries, QSet<QString>(picked_.cbegin(), picked_.cend()));
}

void CreateGroupDialog::refresh()
{
    const AppLocalizations& l10n = appL10n();
    setWindowTitle(picked_.isEmpty() ? l10n.chatGroupCreateTitle() : l10n.chatGroupCreateTitleCount(int(picked_.size())));
    // In a sheet the page keeps the sheet's title up to date itself.
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(this)) chrome->setTitle(windowTitle());
    // An empty handler while creating or without a pick keeps a second tap from starting another
    // group.
    create_->setOnTap(!creating_ && !picked_.isEmpty() ? AppButton::OnTap([this] { create(); }) : AppButton::OnTap());
    create_->setLoading(creating_);
}

void CreateGroupDialog::toggle(const QString& userId)
{
    // removeAll returns how many entries it took out, so 0 means the friend was not picked yet.
    // From [a, b], tapping a gives [b], and tapping a again gives [b, a]; an id is never held
    // twice.
    if (picked_.removeAll(userId) == 0) picked_.push_back(userId);
    list_->setSelectedIds(QSet<QString>(picked_.cbegin(), picked_.cend()));
    refresh();
}

void CreateGroupDialog::create()
{
    if (picked_.isEmpty()) {
        showAppSnack(this, appL10n().chatGroupSelectMember(), AppSnackType::warning);
        return;
    }
    if (creating_) return;
    // Set before refresh, which reads it to disable the button and show the spinner.
    creating_ = true;
    refresh();
    const QString typed = name_->text().trimmed();
    const QString title = typed.isEmpty() ? randomGroupTitle() : typed;
    // The lambda captures nothing and takes everything as parameters, because a coroutine copies
    // its parameters into its frame, while captures would die with the temporary lambda. Title and
    // members are copies, so picks changed during the request do not affect it.
    fireAndForget("chats.create_group", [](CreateGroupDialog* self, std::shared_ptr<bool> alive, ProviderContainer* scope,
                                           QString title, QList<QString> members) -> Task<void> {
        try {
            auto groups = scope->read(groupRepositoryProvider);
            const QString id = co_await groups->createGroup(title, members);
            // Runs before the alive check, so the chat list reloads even if the dialog was closed
            // during the request.
            scope->read(chatListProvider.notifier)->load();
            if (!*alive) co_return;
            self->creating_ = false;
            if (DesktopModalSheet::of(self)) popModalResult(self, id);
            else self->close();
            self->openGroup(id, title);
        } catch (...) {
            if (!*alive) co_return;
            const QString why = humanError(std::current_exception());
            showAppSnack(self, appL10n().chatGroupCreateFailed(why), AppSnackType::error);
            // Cleared before refresh so that the button works again; the picks and the typed name
            // are kept for another try.
            self->creating_ = false;
            self->refresh();
        }
    }(this, alive_, &scope_, title, picked_));
}
