#pragma once
// The desktop modal that finds users and agents by a keyword: a debounced search field over the
// results, each result going on to the add-contact page; users with a pending request show
// "Sent" and cannot be picked again.
//
//   co_await pushAsModal(this, new AddFriendPageDesktop(scope), {.title = l10n.profileAddFriend()});

#include "app/features/contacts/data/friend_models.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QWidget>

#include <vector>

class AppBarSearchField;
class QVBoxLayout;

class AddFriendPageDesktop : public QWidget {
    Q_OBJECT
public:
    explicit AddFriendPageDesktop(ProviderContainer& scope, QWidget* parent = nullptr);

    AppBarSearchField* searchField() const { return search_; }
    // The current content of the result area (a hint, the spinner or the result list).
    QWidget* resultView() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onSearchChanged(const QString& text);
    void render();
    QWidget* buildResults(const QList<SearchResult>& shown, const QStringList& pending);
    QWidget* buildRow(const SearchResult& result, bool sent);
    void openAddContact(const QString& userId);

    ProviderContainer& scope_;
    AppBarSearchField* search_;
    QVBoxLayout* area_;
    QWidget* result_ = nullptr;
    TimerHandle debounce_;
    bool focusAsked_ = false;
    std::vector<ProviderSubscription> subs_;
};
