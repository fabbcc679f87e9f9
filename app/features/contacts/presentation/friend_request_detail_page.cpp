/*
 * Shows one friend request and sends the user's answer to it. The constructor lays out what comes
 * from the stored request, while the header is built again whenever the requester's profile
 * changes. Both buttons run answer(), where accepting_ and rejecting_ let one answer run at a time
 * and syncButtons brings them to the screen. Success closes the page with true; a refused answer
 * frees the buttons for another try. requesterShown also serves the rows of the request list, so
 * both screens name a person the same way.
 */
#include "app/features/contacts/presentation/friend_request_detail_page.h"

#include "app/core/providers/user_cache.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_parts.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

// Name and avatar fall back separately: a peer with the nickname "Ann" and no avatar, next to a
// profile named "Anna" with one, gives "Ann" with the profile's avatar. Agent and bio come from
// the profile alone, so they stay false and empty until it has a value. With neither source the
// name is empty, and the widgets that show it put in their own placeholder.
RequesterShown requesterShown(ProviderContainer& scope, const FriendRequest& request)
{
    RequesterShown out;
    // Kept in a local so that the pointer taken from it next does not rest on a temporary.
    const AsyncValue<UserProfile> profile = scope.read(userProfileProvider(request.fromUserId));
    const UserProfile* p = profile.valueOrNull();
    if (request.peer) {
        out.name = request.peer->nickname;
        out.avatarUrl = request.peer->avatarUrl;
    }
    if (p) {
        if (out.name.isEmpty()) out.name = p->name;
        if (out.avatarUrl.isEmpty()) out.avatarUrl = p->avatarUrl;
        out.agent = p->isAgent();
        out.bio = p->bio;
    }
    return out;
}

FriendRequestDetailPage::FriendRequestDetailPage(ProviderContainer& scope, FriendRequest request, QWidget* parent)
    : QWidget(parent), scope_(scope), request_(std::move(request))
{
    setObjectName(QStringLiteral("friend-request-detail"));
    const AppLocalizations& l = appL10n();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(16);
    // A layout of its own for the header, so that replaceInSlot, which appends, puts each new
    // header above the greeting and not at the end of the column.
    headerSlot_ = new QVBoxLayout;
    column->addLayout(headerSlot_);
    if (!request_.greeting.isEmpty()) {
        auto* label = contactsSecondaryText(l.contactsRequestGreetingLabel());
        auto* text = new QLabel(request_.greeting);
        text->setObjectName(QStringLiteral("friend-request-greeting"));
        text->setWordWrap(true);
        column->addWidget(new SectionCard({label, text}, content));
    }
    // The id row is always there; the time row and the divider before it are added together, so a
    // request without a time leaves no loose divider.
    QList<QWidget*> info{new InfoValueRow({.label = l.commonImId(), .value = request_.fromUserId})};
    if (request_.createdAt) {
        info << new PanelRowDivider(0);
        auto* sentRow = new InfoValueRow({.label = l.contactsRequestTimeLabel(), .value = formatLastSeen(*request_.createdAt)});
        sentRow->setObjectName(QStringLiteral("friend-request-sent-row"));
        info << sentRow;
    }
    column->addWidget(new SectionCard(info, content));
    column->addStretch();
    accept_ = AppButton::primary(l.contactsAccept(), [this] { fireAndForget("contacts.request.accept", answer(true)); });
    accept_->setObjectName(QStringLiteral("friend-request-accept"));
    ignore_ = AppButton::secondary(l.contactsIgnore(), [this] { fireAndForget("contacts.request.reject", answer(false)); },
                                   {.size = AppButtonSize::large});
    ignore_->setObjectName(QStringLiteral("friend-request-ignore"));
    column->addWidget(accept_);
    column->addWidget(ignore_);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // Covers later changes of the profile. The first header comes from the direct call below, with
    // whatever is known by then, so the page does not open without one.
    subs_.push_back(scope_.listen(userProfileProvider(request_.fromUserId), [this](const auto&) { renderHeader(); }));
    renderHeader();
}

// Replaces the whole header, as PersonHeader cannot be updated. header_ is null on the first call
// and is set by replaceInSlot.
void FriendRequestDetailPage::renderHeader()
{
    const RequesterShown shown = requesterShown(scope_, request_);
    replaceInSlot(headerSlot_, header_,
                  new PersonHeader(scope_, {.name = shown.name, .avatarUrl = shown.avatarUrl, .agent = shown.agent,
                                            .toneKey = request_.fromUserId, .bio = shown.bio}));
}

// Must run after each change of the two flags. While accepting, the accept button shows the
// loading state and both are disabled, so the opposite answer cannot be started either.
void FriendRequestDetailPage::syncButtons()
{
    const bool busy = accepting_ || rejecting_;
    accept_->setLoading(accepting_);
    ignore_->setLoading(rejecting_);
    accept_->setEnabled(!busy);
    ignore_->setEnabled(!busy);
}

Task<void> FriendRequestDetailPage::answer(bool accept)
{
    // A second call during a running answer ends here, before it can send anything.
    if (accepting_ || rejecting_) co_return;
    (accept ? accepting_ : rejecting_) = true;
    syncButtons();
    // The page can be closed during the request, so it is watched from before the wait and no
    // member is touched after it until alive has been checked.
    QPointer<FriendRequestDetailPage> alive(this);
    ProviderContainer* scope = &scope_;
    auto notifier = scope->read(friendRequestsProvider.notifier);
    const bool ok = accept ? co_await notifier->accept(request_.id) : co_await notifier->reject(request_.id);
    if (!alive) co_return;
    if (ok) {
        // Accepting changes the friends, ignoring does not. The reload is started without waiting
        // for it, so the page closes at once. The flags stay set on this path, which keeps the
        // buttons disabled while the modal goes away.
        if (accept) fireAndForget("contacts.request.friends_reload", scope->read(friendsProvider.notifier)->load());
        popModalResult(this, QVariant(true));
        co_return;
    }
    accepting_ = rejecting_ = false;
    syncButtons();
    showAppSnack(this, appL10n().contactsActionFailed(), AppSnackType::error);
}
