/*
 * Lets the user tick people and then adds them to a group or removes them from it. The base class
 * holds the selection and the busy flag, and its confirm() sends the changes in a detached
 * coroutine that may outlive the page. The two subclasses only supply candidates: each listens to
 * its source, and its rebuild() turns the current value into picker entries for showEntries().
 * Ticks live in selected_, apart from the entries, so they survive a rebuild of the list.
 */
#include "app/features/groups/presentation/group_member_pages.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/groups/logic/group_member_gating.h"
#include "app/features/groups/presentation/group_page_support.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

GroupMembershipPage::GroupMembershipPage(ProviderContainer& scope, QString chatId, MembershipChange kind, QWidget* parent)
    : QWidget(parent), scope_(scope), chatId_(std::move(chatId)), kind_(kind)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppLocalizations& l10n = appL10n();
    const bool add = kind_ == MembershipChange::add;
    emptyText_ = add ? l10n.chatNoFriendsToAdd() : l10n.chatRemoveMemberNoneRemovable();
    list_ = new FriendPickerArea(scope_, {.onTap = [this](const QString& id) { toggle(id); },
                                          .searchHint = add ? l10n.chatGroupSearchFriends() : l10n.chatGroupMemberSearchHint(),
                                          .emptyText = emptyText_,
                                          .emptyObjectName = QStringLiteral("membership-empty")},
                                 this);
    column->addWidget(list_, 1);
    action_ = AppButton::primary(kind_ == MembershipChange::add ? l10n.chatAddMemberAction() : l10n.chatRemoveMemberAction(),
                                 [this] { confirm(); }, {.size = AppButtonSize::medium, .fullWidth = false});
    action_->setObjectName(QStringLiteral("membership-action"));
    column->addWidget(new DesktopModalFooter(action_, {}, this));
    // Comes last because refresh() uses action_, which must exist by then.
    refresh();
}

GroupMembershipPage::~GroupMembershipPage() { *alive_ = false; }

// With nothing picked the title is the plain one; with two people picked it is the variant
// carrying the count 2.
QString GroupMembershipPage::titleText() const
{
    const AppLocalizations& l10n = appL10n();
    const int n = int(selected_.size());
    if (kind_ == MembershipChange::add) return n == 0 ? l10n.chatAddMembers() : l10n.chatAddMembersCount(n);
    return n == 0 ? l10n.chatRemoveMembersTitle() : l10n.chatRemoveMembersTitleCount(n);
}

// Repeats refresh() because the one in the constructor may find no sheet controller yet, which
// would leave the sheet without this page's title.
void GroupMembershipPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void GroupMembershipPage::refresh()
{
    // No action while nothing is picked: a setEnabled(false) here would be undone when the
    // loading flag next changes.
    action_->setOnTap(!selected_.isEmpty() && !busy_ ? AppButton::OnTap([this] { confirm(); }) : AppButton::OnTap());
    action_->setLoading(busy_);
    if (ModalChromeController* chrome = DesktopModalScope::controllerOf(this)) chrome->setTitle(titleText());
}

// removeAll() returns how many it took out, so 0 means the id was not picked and has to be added.
// Tapping A, B, A leaves only B. The list keeps the order of picking, while the picker gets an
// unordered set.
void GroupMembershipPage::toggle(const QString& id)
{
    if (selected_.removeAll(id) == 0) selected_.append(id);
    list_->setSelectedIds(QSet<QString>(selected_.cbegin(), selected_.cend()));
    refresh();
}

void GroupMembershipPage::confirm()
{
    // The button has no tap action while nothing is picked, so this answers direct calls to this
    // public method.
    if (selected_.isEmpty()) {
        showAppSnack(this, appL10n().chatGroupSelectMember(), AppSnackType::warning);
        return;
    }
    // One run at a time: a second call during a request would send the same ids again.
    if (busy_) return;
    busy_ = true;
    refresh();
    std::shared_ptr<GroupRepository> groups = scope_.read(groupRepositoryProvider);
    const QString chatId = chatId_;
    const bool add = kind_ == MembershipChange::add;
    // Captures the repository and the chat id by value, so the requests do not depend on the page
    // staying open.
    auto change = [groups, chatId, add](QString userId) -> Task<void> {
        if (add) co_await groups->addMember(chatId, userId);
        else co_await groups->removeMember(chatId, userId);
    };
    // The lambda captures nothing and takes everything as parameters, because a coroutine keeps
    // its parameters in its own frame while a temporary closure's captures would die at the end of
    // this statement. ids is a copy, so ticks changed during the run do not alter what is sent.
    // The scope is a plain pointer and must outlive the run.
    fireAndForget("groups.membership", [](QPointer<GroupMembershipPage> self, ProviderContainer* scope, QString chatId, MembershipChange kind,
                                          QList<QString> ids, std::function<Task<void>(QString)> change) -> Task<void> {
        const MembershipOutcome outcome = co_await applyMembershipChanges(ids, change);
        // Done before the check on self, so the member list reloads even if the page was closed
        // meanwhile. A run in which nothing succeeded leaves the details alone.
        if (!outcome.done.isEmpty()) scope->invalidate(conversationDetailsProvider(chatId));
        if (!self) co_return;
        // Only the successes are unticked. If A, B and C were sent and B failed, B stays picked,
        // the title counts 1 and the button is ready to try again.
        for (const QString& id : outcome.done) self->selected_.removeAll(id);
        self->busy_ = false;
        self->list_->setSelectedIds(QSet<QString>(self->selected_.cbegin(), self->selected_.cend()));
        self->refresh();
        const QString notice = membershipNotice(kind, outcome);
        // Any failure keeps the page open with the notice on it; only a full success closes the
        // sheet.
        if (!outcome.failures.isEmpty()) showAppSnack(self, notice, AppSnackType::error);
        else closeGroupSheetWith(self, notice, AppSnackType::success);
    }(this, &scope_, chatId_, kind_, selected_, change));
}

// participantIds is the membership at the time of opening. It is stored before the body runs,
// since rebuild() already filters by it, and it is not updated while the page is open.
GroupMemberPickerPage::GroupMemberPickerPage(ProviderContainer& scope, QString chatId, QSet<QString> participantIds, QWidget* parent)
    : GroupMembershipPage(scope, std::move(chatId), MembershipChange::add, parent), participantIds_(std::move(participantIds))
{
    setObjectName(QStringLiteral("group-add-members"));
    subs_.push_back(scope_.listen(friendsProvider, [this](const AsyncValue<FriendList>&) { rebuild(); }, false));
    rebuild();
}

void GroupMemberPickerPage::rebuild()
{
    const AsyncValue<FriendList> friends = scope_.read(friendsProvider);
    QList<PickerEntry> entries;
    // Without a loaded value the entries stay empty, and the source passed along tells the picker
    // why. A friend's remark wins over the name: name "kim88" with remark "Coach" is listed as
    // "Coach".
    if (const FriendList* list = friends.valueOrNull())
        for (const Friendship& f : *list)
            if (!participantIds_.contains(f.id))
                entries.append({.id = f.id, .title = f.remark.isEmpty() ? f.name : f.remark, .avatarUrl = f.avatarUrl, .kind = QStringLiteral("friend")});
    showEntries(friends, entries);
}

GroupMemberRemovePage::GroupMemberRemovePage(ProviderContainer& scope, QString chatId, QWidget* parent)
    : GroupMembershipPage(scope, std::move(chatId), MembershipChange::remove, parent)
{
    setObjectName(QStringLiteral("group-remove-members"));
    // Listens with the base class's chatId_, because the parameter has been moved from. A change
    // in the details lists the candidates afresh.
    subs_.push_back(scope_.listen(conversationDetailsProvider(chatId_), [this](const AsyncValue<ConversationDetails>&) { rebuild(); }, false));
    rebuild();
}

void GroupMemberRemovePage::rebuild()
{
    const AsyncValue<ConversationDetails> value = scope_.read(conversationDetailsProvider(chatId_));
    QList<PickerEntry> entries;
    if (const ConversationDetails* d = value.valueOrNull()) {
        for (const ConversationParticipant& p : removableParticipants(*d, scope_.read(authUserIdProvider))) {
            // One subscription per user, kept across rebuilds; without this check every rebuild
            // would subscribe again. The callback posts its rebuild to the event loop instead of
            // running it inside the notification, and the context this drops it if the page is
            // gone.
            if (!peerSubs_.count(p.userId))
                peerSubs_.emplace(p.userId, scope_.listen(userPeerProvider(p.userId), [this](const AsyncValue<SessionPeer>&) {
                                      QTimer::singleShot(0, this, [this] { rebuild(); });
                                  }, false));
            const AsyncValue<SessionPeer> peer = scope_.read(userPeerProvider(p.userId));
            const SessionPeer* record = peer.valueOrNull();
            // A missing record or an empty name shows the loading text, so the person can be
            // ticked before the name arrives; the id alone decides who is removed.
            entries.append({.id = p.userId,
                            .title = record && !record->name.isEmpty() ? record->name : appL10n().chatRemoveMemberLoadingName(),
                            .avatarUrl = record ? record->avatarUrl : QString(),
                            .kind = QStringLiteral("member")});
        }
    }
    showEntries(value, entries);
}
