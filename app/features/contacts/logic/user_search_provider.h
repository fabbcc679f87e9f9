#pragma once
// The user search of the add-friend page. Searches are numbered: only the answer to the newest
// one sets the state, so a slow answer for "al" cannot replace the results for "alice".
//
//   scope.read(userSearchProvider.notifier)->search(text);
//   AsyncValue<SearchResultList> results = scope.read(userSearchProvider);

#include "app/features/contacts/data/friend_models.h"
#include "app/features/contacts/data/friends_repository.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QList>

#include <cstdint>
#include <memory>

using SearchResultList = QList<SearchResult>;

class UserSearchNotifier : public StateNotifier<AsyncValue<SearchResultList>>,
                           public std::enable_shared_from_this<UserSearchNotifier> {
public:
    explicit UserSearchNotifier(std::shared_ptr<FriendsRepository> repository);

    // A query of blanks gives an empty list without a request; any other is sent untrimmed.
    // A failure becomes an error state without a list.
    Task<void> search(QString query);

private:
    static Task<void> run(std::weak_ptr<UserSearchNotifier> weak, std::shared_ptr<FriendsRepository> repository,
                          QString query, uint64_t serial);

    std::shared_ptr<FriendsRepository> repository_;
    uint64_t searchSerial_ = 0;
};

// Rebuilt only with the REST client: the results are not tied to the signed-in user.
extern const NotifierProvider<UserSearchNotifier> userSearchProvider;
