#pragma once
// The incoming friend requests that are still open, without those of blocked users, shown as a
// desktop modal titled "New friends". It reloads the list once per opening; a row opens the
// request's detail as a sub-page.
//
//   co_await pushAsModal(this, new FriendRequestsPageDesktop(scope), {.title = l10n.contactsNewFriends()});

#include "app/features/contacts/data/friend_models.h"
#include "platform/state/state.h"

#include <QWidget>

#include <vector>

class AsyncValueViewBase;

class FriendRequestsPageDesktop : public QWidget {
    Q_OBJECT
public:
    explicit FriendRequestsPageDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

    AsyncValueViewBase* view() const { return view_; }

private:
    QWidget* buildList(const QList<FriendRequest>& requests);

    ProviderContainer& scope_;
    AsyncValueViewBase* view_;
    std::vector<ProviderSubscription> subs_;
};

// One request: the requester's avatar and name with the greeting below; a tap opens the detail.
class FriendRequestTile : public QWidget {
    Q_OBJECT
public:
    FriendRequestTile(ProviderContainer& scope, FriendRequest request, QWidget* parent = nullptr);
    const FriendRequest& request() const { return request_; }
    void openDetail();

private:
    void render();

    ProviderContainer& scope_;
    FriendRequest request_;
    QWidget* lead_ = nullptr;
    std::vector<ProviderSubscription> subs_;
};
