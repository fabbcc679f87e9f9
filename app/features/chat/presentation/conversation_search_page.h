#pragma once
// Searches the stored messages of one conversation: text hits and file hits of at most 60
// messages, newest first, searched once per 300 ms pause in typing; a hit opens the conversation
// at that message.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "app/features/chat/logic/chat_search_results.h"
#include "platform/time/clock.h"

#include <QWidget>

#include <functional>
#include <optional>

class ChatListModel;
class ChatListView;
class QLabel;
class QLineEdit;
class QStackedWidget;

class ConversationSearchPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 300;

    ConversationSearchPage(ProviderContainer& scope, QString chatId, QWidget* parent = nullptr);

    // Opens the conversation at a message; pushes the conversation route by default.
    std::function<void(const QString& location)> openLocation;

    QLineEdit* field() const { return field_; }
    const QString& committedQuery() const { return committed_; }
    int searches() const { return searches_; }
    // "prompt", "loading", "failed", "empty" or "results".
    QString shownState() const;
    QStringList rowIds() const;
    void activate(int row);

private:
    void onChanged(const QString& text);
    void commit(const QString& query);
    void showResults(const AsyncValue<ChatSearchResults>& value);

    ProviderContainer& scope_;
    QString chatId_;
    QLineEdit* field_;
    QStackedWidget* body_;
    QLabel* prompt_;
    QLabel* state_;
    ChatListView* list_;
    ChatListModel* model_;
    QString committed_;
    QString shown_ = QStringLiteral("prompt");
    TimerHandle debounce_;
    std::optional<ProviderSubscription> sub_;
    int searches_ = 0;
};
