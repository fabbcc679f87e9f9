#pragma once
// One incoming friend request: the requester, the greeting, the requester's id and when it was
// sent, and "Accept" and "Ignore". Closes with true after either succeeded. It keeps the
// request it was opened with.
//
//   QVariant done = co_await pushModalSubPage(this, new FriendRequestDetailPage(scope, request), title);

#include "app/features/contacts/data/friend_models.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QWidget>

#include <vector>

class AppButton;
class QVBoxLayout;

// The requester as both request screens show them: the peer's nickname and avatar, else the
// requester's profile's; an agent when the profile says so.
struct RequesterShown {
    QString name;
    QString avatarUrl;
    bool agent = false;
    QString bio;
};
RequesterShown requesterShown(ProviderContainer& scope, const FriendRequest& request);

class FriendRequestDetailPage : public QWidget {
    Q_OBJECT
public:
    FriendRequestDetailPage(ProviderContainer& scope, FriendRequest request, QWidget* parent = nullptr);

    AppButton* acceptButton() const { return accept_; }
    AppButton* ignoreButton() const { return ignore_; }

private:
    void renderHeader();
    void syncButtons();
    Task<void> answer(bool accept);

    ProviderContainer& scope_;
    FriendRequest request_;
    bool accepting_ = false;
    bool rejecting_ = false;
    QVBoxLayout* headerSlot_;
    QWidget* header_ = nullptr;
    AppButton* accept_;
    AppButton* ignore_;
    std::vector<ProviderSubscription> subs_;
};
