#pragma once
// The contacts tab's left column: the friends under index letters (pinyin for Chinese names),
// a search without debounce, the "New friends" and "Register Agent" rows, the "Tools" section
// with the note to self, and a multi-selection by mouse and keys whose bulk action copies the
// picked names. The open contact goes to the shell's contact pane.
//
//   auto* page = new ContactsPageDesktop(scope, router, {.createAgentPage = [=] { return new CreateAgentPage(scope); }});

#include "app/core/models/friendship.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "app/features/contacts/logic/contact_selection.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class AppRouter;
class DesktopSearchField;
class QVBoxLayout;
template <typename T> class AsyncValueView;
struct ContextMenuItem;

struct ContactsPageOpeners {
    // The agent creation page, shown as a modal without title.
    std::function<QWidget*()> createAgentPage;
};

// The selection cells of the shell as one value, and back.
ContactSelection readContactSelection(ProviderContainer& scope);
void writeContactSelection(ProviderContainer& scope, const ContactSelection& next);

class ContactTile;

class ContactsPageDesktop : public QWidget {
    Q_OBJECT
public:
    ContactsPageDesktop(ProviderContainer& scope, AppRouter& router, ContactsPageOpeners openers, QWidget* parent = nullptr);
    ~ContactsPageDesktop() override;

    DesktopSearchField* searchField() const { return search_; }
    QWidget* listFocus() const { return listFocus_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The friends' ids in the order shown now.
    const QList<QString>& shownIds() const { return shownIds_; }
    ContactTile* tileFor(const QString& id) const;
    UnreadBadge* newFriendsBadge() const { return badge_; }

    void openNewFriends();
    void openRegisterAgent();
    void openSelfNote();
    // Copies the picked names still in the friends list; nothing when none is.
    void runBulkCopyNames();
    void clickTile(const QString& id, Qt::KeyboardModifiers modifiers);
    QList<ContextMenuItem> menuFor(const Friendship& f, ContactTile* tile);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setQuery(const QString& text);
    QWidget* buildList(const QList<Friendship>& friends);
    QWidget* buildFirstLine(QWidget* parent);
    void ensureRowVisible(const QString& id, int delta);
    void scrollToTop();
    void animateScroll(int to, int ms, KitCurve curve);
    void setRequestCount(int count);

    ProviderContainer& scope_;
    AppRouter& router_;
    ContactsPageOpeners openers_;
    DesktopSearchField* search_;
    QWidget* listFocus_;
    AsyncValueView<QList<Friendship>>* view_;
    QPointer<QScrollArea> scroll_;
    QPointer<UnreadBadge> badge_;
    QString query_;
    QList<QString> shownIds_;
    int requestCount_ = 0;
    int doubleTaps_ = 0;
    KitTween scrollTween_;
    std::vector<ProviderSubscription> subs_;
};

// One friend: avatar, display name with the agent badge, bio; drawn from the shared selection.
class ContactTile : public DesktopRowHighlight {
    Q_OBJECT
public:
    ContactTile(ProviderContainer& scope, ContactsPageDesktop* page, Friendship f, QWidget* parent = nullptr);
    const Friendship& friendship() const { return friend_; }
    bool selectedLook() const { return highlighted(); }
    bool focusRing() const { return outlined(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sync();

    ProviderContainer& scope_;
    QPointer<ContactsPageDesktop> page_;
    Friendship friend_;
    bool hovered_ = false;
    bool pressed_ = false;
    std::vector<ProviderSubscription> subs_;
};
