/*
 * Lists the open friend requests and follows their changes while the page is open. The page passes
 * each value of visibleFriendRequestsProvider to an AsyncValueView, which calls buildList to make
 * one tile per request. Each tile listens to its own requester's profile and redraws itself, so a
 * late name or avatar does not rebuild the list. A tap leads through openDetail to the request's
 * detail page.
 */
#include "app/features/contacts/presentation/friend_requests_desktop.h"

#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/contacts/logic/block_filtered_providers.h"
#include "app/features/contacts/presentation/contacts_page_parts.h"
#include "app/features/contacts/presentation/friend_request_detail_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

FriendRequestsPageDesktop::FriendRequestsPageDesktop(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("friend-requests-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Starts from the value known now, and the subscription below passes on the later ones. The
    // typed local is needed for setValue, since view_ holds just the base type.
    auto* view = new AsyncValueView<FriendRequestList>(
        scope_.read(visibleFriendRequestsProvider),
        {.data = [this](const FriendRequestList& list) { return buildList(list); },
         .isEmpty = [](const FriendRequestList& list) { return list.isEmpty(); },
         .empty = [] { return new EmptyState(kitIcon(KitIcon::users), appL10n().contactsNoFriendRequests()); },
         .fillViewport = true},
        this);
    view_ = view;
    column->addWidget(view);
    subs_.push_back(scope_.listen(visibleFriendRequestsProvider,
                                  [view](const AsyncValue<FriendRequestList>& next) { view->setValue(next); }));
    // Once per opening, after the first frame.
    ProviderContainer* s = &scope_;
    // Having this as the timer's context drops the call if the page is destroyed before it fires.
    // The lambda holds the container and not the page, so a load under way does not reach back
    // into a closed page.
    QTimer::singleShot(0, this, [s] { fireAndForget("contacts.requests.reload", s->read(friendRequestsProvider.notifier)->load()); });
}

QWidget* FriendRequestsPageDesktop::buildList(const QList<FriendRequest>& requests)
{
    QList<QWidget*> rows;
    // The tiles start without a parent and get one when contactsRowList puts them in its column.
    for (const FriendRequest& r : requests) rows << new FriendRequestTile(scope_, r);
    return contactsRowList(rows, QStringLiteral("friend-requests-list"));
}

FriendRequestTile::FriendRequestTile(ProviderContainer& scope, FriendRequest request, QWidget* parent)
    : QWidget(parent), scope_(scope), request_(std::move(request))
{
    setObjectName(QStringLiteral("friend-request-row-") + request_.id);
    // Fixed height keeps a tile at its size hint, so the spare room of a short list goes to the
    // stretch below the rows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(userProfileProvider(request_.fromUserId), [this](const auto&) { render(); }));
    render();
}

// Builds the row anew and swaps it for the old one. It runs once from the constructor, with lead_
// still null, and again on each change of the profile.
void FriendRequestTile::render()
{
    const RequesterShown shown = requesterShown(scope_, request_);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(personRowLead(scope_, {.name = shown.name, .avatarUrl = shown.avatarUrl, .agent = shown.agent,
                                          .toneKey = request_.fromUserId},
                                 request_.greeting, content));
    // The tap captures the tile, which outlives the content and ink replaced by later renders.
    auto* ink = new DesktopRowInk(content, {.onTap = [this] { openDetail(); }});
    ink->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The cast holds because the constructor installs a QVBoxLayout; lead_ is its one item.
    replaceInSlot(static_cast<QBoxLayout*>(layout()), lead_, ink);
}

// The detail page gets its own copy of the request, so it does not depend on this tile staying in
// the list. The small coroutine turns the Task<QVariant> into a Task<void> and drops the result.
// It takes the task as a parameter, which lives in the coroutine's frame; a capture would die with
// the temporary lambda.
void FriendRequestTile::openDetail()
{
    fireAndForget("contacts.requests.detail",
                  [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushModalSubPage(
                      this, new FriendRequestDetailPage(scope_, request_), appL10n().contactsRequestDetailTitle())));
}
