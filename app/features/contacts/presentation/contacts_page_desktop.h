#pragma once
// The contacts tab's left column: the friends under index letters (pinyin for Chinese names),
// a search without debounce, the "New friends" and "Register Agent" rows, the "Tools" section
// with the note to self, and a multi-selection by mouse and keys whose bulk action copies the
// picked names. One list view over one model: a keystroke filters the model, a friends change
// moves only the rows that changed. The open contact goes to the shell's contact pane.
//
//   auto* page = new ContactsPageDesktop(scope, router, {.createAgentPage = [=] { return new CreateAgentPage(scope); }});

#include "app/core/models/friendship.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/features/contacts/logic/contact_rows.h"
#include "app/features/contacts/logic/contact_selection.h"
#include "app/features/contacts/presentation/contacts_list_view.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class AppRouter;
class DesktopSearchField;
class QStackedLayout;
template <typename T> class AsyncValueView;
struct ContextMenuItem;

struct ContactsPageOpeners {
    // The agent creation page, shown as a modal without title.
    std::function<QWidget*()> createAgentPage;
};

// The selection cells of the shell as one value, and back.
ContactSelection readContactSelection(ProviderContainer& scope);
void writeContactSelection(ProviderContainer& scope, const ContactSelection& next);

class ContactsPageDesktop : public QWidget {
    Q_OBJECT
public:
    ContactsPageDesktop(ProviderContainer& scope, AppRouter& router, ContactsPageOpeners openers, QWidget* parent = nullptr);
    ~ContactsPageDesktop() override;

    DesktopSearchField* searchField() const { return search_; }
    ContactsListView* listView() const { return list_; }
    ContactsListModel* listModel() const { return model_; }
    // The list holds the page's keys while it (or the search field) has the focus.
    QWidget* listFocus() const { return list_; }
    QAbstractScrollArea* scrollArea() const { return list_; }
    // The friends' ids in the order shown now.
    const QList<QString>& shownIds() const;
    // Where that friend's row stands in the list's viewport (empty when not listed).
    QRect contactRect(const QString& id) const;
    QRect shortcutRect(ContactRow::Kind kind) const;
    // What the "New friends" row counts ("7", "99+"); empty while there is no request.
    QString newFriendsBadgeText() const;
    // The friend's row outlined as the keyboard's place in a selection.
    bool focusRingOn(const QString& id) const;
    // The names' pinyin is still being worked out on a worker.
    bool pinyinPending() const { return pinyinRunning_; }

    void openNewFriends();
    void openRegisterAgent();
    void openSelfNote();
    // Copies the picked names still in the friends list; nothing when none is.
    void runBulkCopyNames();
    void clickContact(const QString& id, Qt::KeyboardModifiers modifiers);
    QList<ContextMenuItem> menuFor(const Friendship& f);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setFriends(const AsyncValue<QList<Friendship>>& value);
    void setQuery(const QString& text);
    void rebuildRows();
    void applyChange(const FriendsChange& change);
    void fillPinyin();
    void followAgents();
    bool handleKey(QKeyEvent* event);
    void clickRow(int row, Qt::KeyboardModifiers modifiers);
    void showMenu(int row, QPoint globalPos);
    void selectionChanged();
    void ensureRowVisible(const QString& id, int delta);
    void scrollToTop();
    void animateScroll(int to, int ms, KitCurve curve);

    ProviderContainer& scope_;
    AppRouter& router_;
    ContactsPageOpeners openers_;
    DesktopSearchField* search_;
    QStackedLayout* stack_;
    ContactsListView* list_;
    ContactsListModel* model_;
    ContactsRowDelegate* delegate_;
    AsyncValueView<QList<Friendship>>* status_;
    ContactsListLook look_;
    ContactIndex index_;
    QList<Friendship> friends_;
    QString query_;
    // Made again on the first look after the rows changed.
    mutable QList<QString> shownIds_;
    mutable bool shownIdsKnown_ = false;
    // The model holds the grouped rows of friends_ (no query), which a change can edit.
    bool grouped_ = false;
    bool pinyinRunning_ = false;
    int doubleTaps_ = 0;
    KitTween scrollTween_;
    std::map<QString, ProviderSubscription> agentPresence_;
    std::vector<ProviderSubscription> subs_;
};
