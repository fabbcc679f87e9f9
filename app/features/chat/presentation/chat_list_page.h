#pragma once
// The chat tab's page: the conversation list column (search field over the rows, search
// results while a query is typed, selection, paging, the deleted chats entry and the empty and
// error views) beside the right-hand pane, which shows a placeholder or the open conversation.
// The pane is its own widget so the desktop shell can take it over.

#include "app/core/router/chat_selection.h"
#include "app/features/chat/logic/chat_list/chat_list_state.h"
#include "app/features/chat/logic/chat_list/chat_row_selection.h"
#include "app/features/chat/logic/chat_search_results.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "platform/time/clock.h"

#include <QListView>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppRouter;
class AppLocalizations;
class ChatListModel;
class QLabel;
class DesktopSearchField;
class QLineEdit;
class QPushButton;
class QStackedWidget;
struct ChatListRow;

// The title of the file hits' section.
QString filesSectionTitle(const AppLocalizations& l10n);

// The list view: clicks and keys go to the column, which owns the selection.
class ChatListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    std::function<void(int row, Qt::KeyboardModifiers modifiers)> onClick;
    std::function<void(int row, QPoint globalPos)> onMenu;
    std::function<bool(QKeyEvent* event)> onKey; // true when handled

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class ChatListColumn : public QWidget {
    Q_OBJECT
public:
    ChatListColumn(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);
    ~ChatListColumn() override;

    // What tests and the shell drive.
    ChatListView* listView() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    const QString& query() const { return query_; }
    const ChatRowSelection& selection() const { return selection_; }
    // Ids of the conversation rows shown, in order.
    const QList<QString>& shownIds() const { return shownIds_; }
    QString snackText() const;
    // Rebuilds of the rows, for tests that check a change rebuilt nothing.
    int rebuilds() const { return rebuilds_; }
    QPushButton* sweepButton() const { return sweep_; }
    void sweepUnread();
    void scrollToTop();
    void selectAll();
    void clearSelection();
    void bulkDelete();

private:
    void onSearchText(const QString& text);
    void rebuild();
    QList<Chat> rowsToShow(const ChatListState& list) const;
    ChatListRow chatRow(const Chat& chat, const ChatListState& list, bool searchMode) const;
    QList<ChatListRow> searchRows(const QList<Chat>& matching) const;
    void clicked(int row, Qt::KeyboardModifiers modifiers);
    void showMenu(int row, QPoint globalPos);
    bool key(QKeyEvent* event);
    void open(const Chat* chat, const QString& chatId, const std::optional<QString>& messageId = std::nullopt);
    void setSelection(ChatRowSelection next);
    void showSnack(const QString& text);
    void maybeLoadMore();
    void openDeletedChats();
    void openAgentRegistration();
    QString nameOf(const Chat& chat) const;

    ProviderContainer& scope_;
    AppRouter& router_;
    DesktopSearchField* searchPill_;
    QLineEdit* search_;
    QStackedWidget* body_;
    ChatListView* list_;
    ChatListModel* model_;
    QWidget* loadingView_;
    QWidget* errorView_;
    QWidget* emptyGuide_;
    QWidget* noResults_;
    QLabel* noResultsText_;
    QLabel* snack_;
    QPushButton* sweep_;
    TimerHandle snackTimer_;
    QString query_;
    ChatRowSelection selection_;
    QList<QString> shownIds_;
    std::optional<AsyncValue<ChatSearchResults>> results_;
    std::vector<ProviderSubscription> subs_;
    std::optional<ProviderSubscription> searchSub_;
    int rebuilds_ = 0;
};

class ChatRoomPage;
class TranscriptPane;

// The right-hand pane: the placeholder, or the open conversation's chat room.
class ChatDetailPane : public QWidget {
    Q_OBJECT
public:
    explicit ChatDetailPane(ProviderContainer& scope, QWidget* parent = nullptr);
    QString shownText() const;
    TranscriptPane* transcript() const;
    ChatRoomPage* room() const { return room_; }

private:
    void showSelection(const std::optional<ChatSelection>& selection);

    ProviderContainer& scope_;
    QLabel* label_;
    ChatRoomPage* room_ = nullptr;
    QString shownName_;
    ProviderSubscription sub_;
};

class ChatListPageDesktop : public QWidget {
    Q_OBJECT
public:
    ChatListPageDesktop(ProviderContainer& scope, AppRouter& router, QWidget* parent = nullptr);
    ChatListColumn* column() const { return column_; }
    ChatDetailPane* pane() const { return pane_; }

private:
    ChatListColumn* column_;
    ChatDetailPane* pane_;
};
