#pragma once
// The signed-in user's incoming friend requests with the accept, reject and send actions, and
// the ids of users to whom a request of theirs is pending. Both are rebuilt whenever the
// signed-in user changes; the load started last owns the incoming list.
//
//   bool ok = co_await scope.read(friendRequestsProvider.notifier)->accept(request.id);
//   bool pending = scope.read(sentFriendRequestsProvider).contains(userId);

#include "app/features/contacts/data/friend_models.h"
#include "app/features/contacts/data/friends_repository.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>

using FriendRequestList = QList<FriendRequest>;

class FriendRequestsNotifier : public StateNotifier<AsyncValue<FriendRequestList>>,
                               public std::enable_shared_from_this<FriendRequestsNotifier> {
public:
    explicit FriendRequestsNotifier(std::shared_ptr<FriendsRepository> repository);

    // Fetches the incoming requests; a failure keeps the previous list inside the error state.
    // Never fails; an answer overtaken by a newer load, or of a discarded notifier, is dropped.
    Task<void> load();
    // Accepts (or rejects) and then reloads the list; false when the call failed (no reload).
    Task<bool> accept(QString requestId);
    Task<bool> reject(QString requestId);
    // Sends a request and says how it went; changes no state (the caller marks the user sent).
    Task<SendRequestOutcome> sendRequest(QString userId, QString greeting);

private:
    static Task<void> run(std::weak_ptr<FriendRequestsNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                          uint64_t serial);
    static Task<bool> answer(std::weak_ptr<FriendRequestsNotifier> weak, Task<void> call);

    std::shared_ptr<FriendsRepository> repository_;
    uint64_t loadSerial_ = 0;
};

// Users with a pending outgoing request, in the order they became pending; no duplicates.
using PendingUserIds = QStringList;

class SentFriendRequestsNotifier : public StateNotifier<PendingUserIds>,
                                   public std::enable_shared_from_this<SentFriendRequestsNotifier> {
public:
    explicit SentFriendRequestsNotifier(std::shared_ptr<FriendsRepository> repository);

    // Replaces the set with the addressees of the outgoing requests; a failure keeps it and
    // writes one debug line.
    Task<void> load();
    // Adds the id; an empty id or one already present changes nothing.
    void mark(const QString& userId);

private:
    static Task<void> run(std::weak_ptr<SentFriendRequestsNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                          uint64_t serial);

    std::shared_ptr<FriendsRepository> repository_;
    uint64_t loadSerial_ = 0;
};

// What a failed send means to the user: the service refused it, or the network failed it
// (already after the POST's own retries).
SendRequestOutcome sendOutcomeOf(const std::exception_ptr& failure);

// Whether b holds the same friend ids as a, in any order.
bool sameFriendIds(const QList<Friendship>& a, const QList<Friendship>& b);

// Loads at once when a user is signed in; stays loading while signed out.
extern const NotifierProvider<FriendRequestsNotifier> friendRequestsProvider;
// Loads when a user is signed in and again whenever the friends' ids change.
extern const NotifierProvider<SentFriendRequestsNotifier> sentFriendRequestsProvider;
// The number of incoming requests listed, 0 until the first list arrives: the rail's dot.
extern const Provider<int> incomingFriendRequestCountProvider;
