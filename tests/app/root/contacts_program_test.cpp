// The contacts tab in the program's own window against the local service, as a new user meets
// it: Ada opens the tab, finds 张三 by "zs", picks three friends with Shift and Ctrl, copies
// their names, opens one in the right pane, walks with the arrows, scrolls back up by a second
// tap, reloads with Ctrl+R, reads the agent row, opens "New friends" and "Register Agent", and
// goes to the note to self. With HALVORN_SCREENS_DIR set the pages are saved.
#include "tests/app/root/program_fixture.h"

#include "app/core/db/caches/friends_cache_repository.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/providers/tab_double_tap_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/contacts/presentation/add_friend_page_desktop.h"
#include "app/features/contacts/presentation/contacts_list_view.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/features/contacts/presentation/friend_request_detail_page.h"
#include "app/features/contacts/presentation/friend_requests_desktop.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/profile/presentation/user_profile_page.h"
#include "app/features/shell/presentation/list_panes.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QTest>

using namespace testsupport;

namespace {

TEST(ContactsProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("ContactsProgramTest");
}

class ContactsProgramTest : public ProgramFixture {
protected:
    ContactsPageDesktop* page() const
    {
        for (ContactsPageDesktop* p : window().findChildren<ContactsPageDesktop*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    // A click on the friend's row where the list shows it, brought into view first.
    void clickTile(const QString& id, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton)
    {
        ContactsListView* list = page()->listView();
        const int row = page()->listModel()->rowOfContact(id);
        ASSERT_GE(row, 0) << id.toStdString();
        list->scrollTo(page()->listModel()->index(row));
        const QPoint at = page()->contactRect(id).center();
        if (button == Qt::RightButton) QTest::mousePress(list->viewport(), button, mods, at);
        else QTest::mouseClick(list->viewport(), button, mods, at);
    }
    // A click on a shortcut row ("New friends", "Register Agent", "Notes to Self").
    void clickShortcut(ContactRow::Kind kind)
    {
        const QRect r = page()->shortcutRect(kind);
        ASSERT_TRUE(r.isValid()) << "no such row shown";
        QTest::mouseClick(page()->listView()->viewport(), Qt::LeftButton, {}, r.center());
    }
    bool shortcutShown(ContactRow::Kind kind) const
    {
        const QRect r = page() ? page()->shortcutRect(kind) : QRect();
        return r.isValid() && page()->listView()->isVisible() && page()->listView()->viewport()->rect().intersects(r);
    }
    // The list as it stays: the friends read again once the database opened (a new friends
    // state replaces the first one then), and at least n of them shown.
    bool listed(ContactsPageDesktop*& contacts, qsizetype n) const
    {
        contacts = page();
        const AsyncValue<FriendList> friends = scope().read(friendsProvider);
        return contacts && scope().read(friendsCacheRepositoryProvider) && friends.hasValue() && !friends.isLoading() &&
               contacts->shownIds().size() >= n;
    }
    QString nameOf(const QString& id) const
    {
        if (const auto held = scope().read(friendsProvider); const FriendList* friends = held.valueOrNull())
            for (const Friendship& f : *friends)
                if (f.id == id) return f.displayName();
        return {};
    }
    AppSnackBar* snack() const { return testsupport::shownSnackBar(window()); }
    // A second client of the local service: signs in with its own phone over REST, takes the
    // nickname and asks the user to be friends. Answers its user id, empty when a step failed.
    QString requestFromSecondClient(const QString& phone, const QString& nickname, const QString& to)
    {
        QNetworkAccessManager net;
        const auto send = [&](const QByteArray& verb, const QString& path, const Json& body, const QString& token) {
            QNetworkRequest request(QUrl(fake.origin() + QStringLiteral("/v1") + path));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
            QNetworkReply* reply = net.sendCustomRequest(request, verb, QByteArray::fromStdString(body.dump()));
            settleUntil([&] { return reply->isFinished(); });
            const std::optional<Json> answer = json::tryParse(reply->readAll().toStdString());
            reply->deleteLater();
            return answer.value_or(Json::object());
        };
        send("POST", QStringLiteral("/auth/sms/send"), {{"phone", phone.toStdString()}}, {});
        const std::optional<QString> code = service->lastCode(phone);
        if (!code) return {};
        const Json session = send("POST", QStringLiteral("/auth/sms/verify"), {{"phone", phone.toStdString()}, {"code", code->toStdString()}}, {});
        const Json data = session.value("data", Json::object());
        const QString token = QString::fromStdString(data.value("access_token", std::string()));
        if (token.isEmpty()) return {};
        send("PATCH", QStringLiteral("/users/me"), {{"nickname", nickname.toStdString()}}, token);
        send("POST", QStringLiteral("/friendships"), {{"user_id", to.toStdString()}, {"greeting", "Hi from my laptop"}}, token);
        return QString::fromStdString(data.value("user", Json::object()).value("id", std::string()));
    }
};

TEST_F(ContactsProgramTest, AdaSearchesPicksCopiesOpensAndReachesNewFriends)
{
    startProgram();
    signIn(kDemoPhoneA);

    // Ctrl+2: the grouped list under its first line, "New friends" counting Hana's request.
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    ContactsPageDesktop* contacts = nullptr;
    ASSERT_TRUE(settleUntil([&] { return listed(contacts, 10); }));
    ASSERT_TRUE(settleUntil([&] { return !contacts->newFriendsBadgeText().isEmpty(); }));
    EXPECT_EQ(contacts->newFriendsBadgeText(), "1");
    for (ContactRow::Kind row : {ContactRow::Kind::newFriends, ContactRow::Kind::registerAgent, ContactRow::Kind::selfNote})
        EXPECT_TRUE(shortcutShown(row)) << int(row);
    QStringList order;
    for (const QString& id : contacts->shownIds()) order << nameOf(id);
    // Letters in order, Chinese among Latin, # last; the remark instead of the name.
    const QStringList expectedTail = {"Li Na", "李雷", "Mom"};
    EXPECT_TRUE(order.join("|").contains(expectedTail.join("|"))) << order.join("|").toStdString();
    EXPECT_EQ(order.mid(order.size() - 2), (QStringList{"1st Mate", "Émile Roux"}));
    EXPECT_FALSE(order.contains("Alice Park"));
    saveScreen("contacts-grouped-light");

    // "zs": only 张三, no headers or shortcut rows.
    QTest::keyClicks(contacts->searchField()->field(), "zs");
    ASSERT_TRUE(settleUntil([&] { return contacts->shownIds().size() == 1; }));
    EXPECT_EQ(nameOf(contacts->shownIds().first()), "张三");
    EXPECT_FALSE(shortcutShown(ContactRow::Kind::newFriends));
    saveScreen("contacts-search-pinyin");
    contacts->searchField()->field()->clear();
    ASSERT_TRUE(settleUntil([&] { return contacts->shownIds().size() >= 10; }));

    // Click the first, Shift-click the second, Ctrl-click the fourth: three picked, none open.
    const QList<QString> shown = contacts->shownIds();
    clickTile(shown[0]);
    EXPECT_EQ(scope().read(selectedContactProvider), shown[0]);
    clickTile(shown[1], Qt::ShiftModifier);
    clickTile(shown[3], Qt::ControlModifier);
    EXPECT_EQ(scope().read(selectedContactsProvider), (QSet<QString>{shown[0], shown[1], shown[3]}));
    EXPECT_TRUE(contacts->focusRingOn(shown[3]));
    EXPECT_FALSE(contacts->focusRingOn(shown[0]));
    saveScreen("contacts-multi-selection");

    // The menu of a picked row offers the bulk copy first; a right-click changes nothing.
    clickTile(shown[1], {}, Qt::RightButton);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    QStringList labels;
    for (ContextMenuRow* r : menu->rows()) labels << r->item().label;
    EXPECT_EQ(labels, (QStringList{"Copy 3 selected names", "View details", "Copy name", "Copy ID"}));
    EXPECT_EQ(scope().read(selectedContactsProvider).size(), 3);
    saveScreen("contacts-menu");
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return openDesktopContextMenu(&window()) == nullptr; }));

    // Delete with the list focused: the names in the friends list's order, one per line.
    contacts->listFocus()->setFocus();
    QStringList expected;
    for (const Friendship& f : scope().read(friendsProvider).requireValue())
        if (f.id == shown[0] || f.id == shown[1] || f.id == shown[3]) expected << f.displayName();
    QTest::keyClick(contacts->listFocus(), Qt::Key_Delete);
    ASSERT_TRUE(settleUntil([&] { return snack() != nullptr; }));
    EXPECT_EQ(snack()->message(), "Copied 3 names");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.join('\n'));
    EXPECT_TRUE(scope().read(selectedContactsProvider).isEmpty());

    // A plain click opens the contact in the right pane.
    clickTile(shown[2]);
    ContactDetailPane* pane = window().findChild<ContactDetailPane*>();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(settleUntil([&] { return pane->card() != nullptr; }));

    // Down and Up open the neighbours; the list keeps the keyboard.
    contacts->listFocus()->setFocus();
    QTest::keyClick(contacts->listFocus(), Qt::Key_Down);
    EXPECT_EQ(scope().read(selectedContactProvider), shown[3]);
    QTest::keyClick(contacts->listFocus(), Qt::Key_Up);
    EXPECT_EQ(scope().read(selectedContactProvider), shown[2]);

    // A second tap on the tab scrolls the list back to its top.
    QScrollBar* bar = contacts->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    scope().read(tabDoubleTapProvider.notifier)->request("/contacts");
    // Read afresh each time: the list may be built again meanwhile, and while the friends
    // reload the page shows no list and has no scroll area.
    ASSERT_TRUE(settleUntil([&] {
        auto* page = visible<ContactsPageDesktop>();
        return page && page->scrollArea() && page->scrollArea()->verticalScrollBar()->value() == 0;
    }, 2'000));

    // The agent comes online; Ctrl+R flashes and reloads friends and requests together.
    service->presenceDemoTick();
    const std::size_t friendReads = fake.requests("GET", "/v1/friendships").size();
    const std::size_t requestReads = fake.requests("GET", "/v1/friendships/requests/incoming").size();
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    auto* flash = contacts->findChild<RefreshFlashIndicator*>();
    ASSERT_NE(flash, nullptr);
    ASSERT_TRUE(settleUntil([&] { return flash->flashing(); }, 2'000));
    ASSERT_TRUE(settleUntil([&] {
        return fake.requests("GET", "/v1/friendships").size() > friendReads &&
               fake.requests("GET", "/v1/friendships/requests/incoming").size() > requestReads;
    }));
    std::optional<Friendship> agentRow;
    ASSERT_TRUE(settleUntil([&] {
        const ContactsListModel* model = page()->listModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->at(r).kind == ContactRow::Kind::contact && model->friendOf(r).type == "agent" && model->friendOf(r).status == "online")
                agentRow = model->friendOf(r);
        return agentRow.has_value();
    }));
    const QModelIndex agentIndex = page()->listModel()->index(page()->listModel()->rowOfContact(agentRow->id));
    const QString bio = agentRow->bio.isEmpty() ? QString() : ", " + agentRow->bio;
    EXPECT_EQ(agentIndex.data(Qt::AccessibleTextRole).toString(), agentRow->displayName() + " Agent, online" + bio);
    EXPECT_EQ(agentIndex.data(Qt::AccessibleDescriptionRole).toString(), appL10n().contactsViewProfile());

    // Dark look of the grouped list.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    go("/chat");
    go("/contacts");
    ASSERT_TRUE(settleUntil([&] { return listed(contacts, 10); }));
    saveScreen("contacts-grouped-dark");

    // "New friends": the requests page in a sheet titled as the row.
    contacts = page();
    clickShortcut(ContactRow::Kind::newFriends);
    ASSERT_TRUE(settleUntil([&] {
        const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window());
        return !open.isEmpty() && qobject_cast<FriendRequestsPageDesktop*>(open.last()->stack()->top());
    }));
    EXPECT_EQ(DesktopModalSheet::openIn(&window()).last()->controller()->title(), appL10n().contactsNewFriends());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }));

    // "Register Agent": the creation page in a sheet (the page names the sheet itself).
    clickShortcut(ContactRow::Kind::registerAgent);
    ASSERT_TRUE(settleUntil([&] {
        const QList<DesktopModalSheet*> open = DesktopModalSheet::openIn(&window());
        return !open.isEmpty() && qobject_cast<CreateAgentPage*>(open.last()->stack()->top());
    }));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }));

    // "Notes to Self": that conversation on the chat tab.
    clickShortcut(ContactRow::Kind::selfNote);
    const QString own = scope().read(authUserIdProvider);
    // The wide window opens the conversation beside the list: the chat tab with it selected.
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<ChatSelection> chat = scope().read(selectedChatProvider);
        return chat && chat->peerId == own && router().current().state.location.startsWith("/chat");
    })) << router().current().state.location.toStdString();
    EXPECT_EQ(scope().read(selectedChatProvider)->name, "Notes to Self");
}

// "View details" of a friend, from the row's menu and from the add-contact page the search
// opens: both open the friend's profile page, titled "Details".
TEST_F(ContactsProgramTest, ViewDetailsOpensTheFriendsProfileFromTheMenuAndFromAddContact)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = service->userIdByPhone(kDemoPhoneB).value_or(QString());
    ASSERT_FALSE(ben.isEmpty());
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    ContactsPageDesktop* contacts = nullptr;
    ASSERT_TRUE(settleUntil([&] { return listed(contacts, 1) && contacts->listModel()->rowOfContact(ben) >= 0; }));

    // The row's menu: "View details" before the copy entries; a click opens Ben's profile.
    clickTile(ben, {}, Qt::RightButton);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    QStringList labels;
    for (ContextMenuRow* r : menu->rows()) labels << r->item().label;
    ASSERT_EQ(labels, (QStringList{"View details", "Copy name", "Copy ID"}));
    click(menu->rows()[0]);
    UserProfilePage* profile = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (profile = top<UserProfilePage>()) != nullptr; }));
    EXPECT_EQ(profile->peerId(), ben);
    EXPECT_EQ(sheet()->controller()->title(), appL10n().chatProfile());
    EXPECT_FALSE(scope().read(selectedContactProvider).has_value()) << "the menu opened the contact in the pane";
    escape();
    ASSERT_TRUE(settleUntil([&] { return sheet() == nullptr; }));

    // "+" → "Add friend", Ben found and his "Add": a friend's page offers "View details".
    go("/chat");
    auto* plus = visible<PlusActionsMenu>("chat-create-group");
    ASSERT_NE(plus, nullptr);
    click(plus->button());
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    click(menu->rows()[1]);
    AddFriendPageDesktop* find = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (find = top<AddFriendPageDesktop>()) != nullptr; }));
    QTest::keyClicks(find->searchField()->field(), "Ben Demo");
    QWidget* row = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (row = window().findChild<QWidget*>("add-friend-row-" + ben)) && row->isVisible(); }));
    click(row->findChild<AppButton*>("add-friend-add"));
    AddContactPage* add = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (add = top<AddContactPage>()) && add->actionButton(); }));
    EXPECT_EQ(add->actionButton()->text(), appL10n().contactsViewProfile());
    EXPECT_EQ(add->greetingField(), nullptr);
    saveScreen("contact-view-details");
    click(add->actionButton());
    ASSERT_TRUE(settleUntil([&] { return (profile = top<UserProfilePage>()) != nullptr; }));
    EXPECT_EQ(profile->peerId(), ben);
    EXPECT_EQ(sheet()->controller()->title(), appL10n().chatProfile());
    // A further page of the same sheet: back returns to the add-contact page.
    EXPECT_EQ(DesktopModalSheet::openIn(&window()).size(), 1);
    escape();
    EXPECT_TRUE(settleUntil([&] { return top<AddContactPage>() != nullptr; }));
}

// The keys of the selection, then the names it copies pasted into a chat as a user does: Ctrl+A
// picks every shown row and empties the right pane, Escape drops the selection and keeps the
// pane, Delete copies the picked names, and Ctrl+V puts them in Ben's composer.
TEST_F(ContactsProgramTest, KeysPickAndDropTheSelectionAndTheCopiedNamesPasteIntoAChat)
{
    startProgram();
    signIn(kDemoPhoneA);
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    ContactsPageDesktop* contacts = nullptr;
    ASSERT_TRUE(settleUntil([&] { return listed(contacts, 10); }));
    const QList<QString> shown = contacts->shownIds();

    // Open the third in the pane, pick two more with Ctrl; Escape drops the pick, not the pane.
    clickTile(shown[2]);
    clickTile(shown[4], Qt::ControlModifier);
    clickTile(shown[5], Qt::ControlModifier);
    ASSERT_EQ(scope().read(selectedContactsProvider).size(), 2);
    contacts->listFocus()->setFocus();
    QTest::keyClick(contacts->listFocus(), Qt::Key_Escape);
    EXPECT_TRUE(scope().read(selectedContactsProvider).isEmpty());
    EXPECT_EQ(scope().read(selectedContactProvider), shown[2]) << "Escape closed the pane";

    // Ctrl+A: every shown row, and the pane back to its placeholder.
    QTest::keyClick(contacts->listFocus(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(scope().read(selectedContactsProvider), QSet<QString>(shown.begin(), shown.end()));
    EXPECT_FALSE(scope().read(selectedContactProvider).has_value()) << "the pane still shows a contact";
    QTest::keyClick(contacts->listFocus(), Qt::Key_Escape);

    // Three picked and copied with Delete.
    clickTile(shown[0]);
    clickTile(shown[1], Qt::ShiftModifier);
    clickTile(shown[3], Qt::ControlModifier);
    contacts->listFocus()->setFocus();
    QTest::keyClick(contacts->listFocus(), Qt::Key_Delete);
    QStringList names;
    for (const Friendship& f : scope().read(friendsProvider).requireValue())
        if (f.id == shown[0] || f.id == shown[1] || f.id == shown[3]) names << f.displayName();
    ASSERT_TRUE(settleUntil([&] { return QGuiApplication::clipboard()->text() == names.join('\n'); }))
        << QGuiApplication::clipboard()->text().toStdString();

    // Pasted into Ben's composer, one per line.
    go("/chat");
    QString chatId;
    ASSERT_TRUE(settleUntil([&] {
        return clickChatListRow([&](const ChatListRow& r) { return r.title == "Ben Demo" && !(chatId = r.id).isEmpty(); });
    }));
    // The composer of Ben's own room, once that room is the one shown (not a page it replaces).
    ComposerTextField* field = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        field = nullptr;
        ChatRoomPage* room = visible<ChatRoomPage>();
        if (!room || room->args().sessionId != chatId) return false;
        for (DesktopComposer* c : room->findChildren<DesktopComposer*>())
            if (c->isVisible()) field = c->bar()->field();
        return field != nullptr;
    }));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(settleUntil([&] { return field->toPlainText() == names.join('\n'); })) << field->toPlainText().toStdString();
}

// Ada with 5,000 friends more, in the program's window: the tab opens and scrolls to its end and
// back, "zs" finds 张三, and the request a second client sends, accepted from "New friends", files
// its sender under his letter while the rows on screen stay where they stood.
TEST_F(ContactsProgramTest, FiveThousandFriendsScrollSearchAndTakeANewFriendInPlace)
{
    service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true, .demoFriends = 5'000});
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = scope().read(authUserIdProvider);
    QTest::keyClick(&window(), Qt::Key_2, Qt::ControlModifier);
    ContactsPageDesktop* contacts = nullptr;
    ASSERT_TRUE(settleUntil([&] { return listed(contacts, 5'000); }, 60'000, 60'000))
        << "the 5,000 friends never came";
    QScrollBar* bar = contacts->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 5'000 * 50) << "the list is not one row per friend";
    for (int v = 0; v <= bar->maximum(); v += bar->maximum() / 8) {
        bar->setValue(v);
        settle(16);
    }
    bar->setValue(bar->maximum());
    settle(100);
    ASSERT_EQ(contacts->listModel()->at(contacts->listModel()->rowCount() - 1).kind, ContactRow::Kind::contact);
    EXPECT_TRUE(contacts->listView()->viewport()->rect().intersects(contacts->contactRect(contacts->shownIds().last())))
        << "the end of the list is not reached";

    QTest::keyClicks(contacts->searchField()->field(), "zs");
    ASSERT_TRUE(settleUntil([&] {
        return !contacts->shownIds().isEmpty() && contacts->shownIds().size() < 5'000 && contacts->shownIds().contains(
            service->userIdByPhone("+15550100023").value_or(QString()));
    })) << "\"zs\" did not find 张三";
    const QRect hit = contacts->contactRect(contacts->shownIds().first());
    EXPECT_TRUE(contacts->listView()->viewport()->rect().intersects(hit)) << "the first match is not on screen";
    saveScreen("contacts-5000-search");
    contacts->searchField()->field()->clear();
    // The whole list back and laid out again.
    ASSERT_TRUE(settleUntil([&] { return contacts->shownIds().size() >= 5'000 && bar->maximum() > 5'000 * 50; }));

    // Somewhere in the middle, the row at the top and its place noted.
    bar->setValue(bar->maximum() / 2);
    settle(100);
    const QModelIndex topBefore = contacts->listView()->indexAt(QPoint(1, 1));
    ASSERT_TRUE(topBefore.isValid());
    const QString topKey = contacts->listModel()->keyOf(topBefore.row());
    const int topOffset = contacts->listView()->visualRect(topBefore).top();
    saveScreen("contacts-5000");

    // Filed under "A", above the rows on screen.
    const QString newcomer = requestFromSecondClient(QStringLiteral("+15550199001"), QStringLiteral("Aaron Newcomer"), ada);
    ASSERT_FALSE(newcomer.isEmpty()) << "the second client did not get through";
    ASSERT_TRUE(settleUntil([&] { return contacts->newFriendsBadgeText() == "2"; })) << contacts->newFriendsBadgeText().toStdString();
    contacts->openNewFriends();
    FriendRequestTile* tile = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (FriendRequestTile* t : window().findChildren<FriendRequestTile*>())
            if (t->isVisible() && t->request().fromUserId == newcomer) tile = t;
        return tile != nullptr;
    }));
    for (DesktopRowInk* ink : tile->findChildren<DesktopRowInk*>())
        if (ink->isVisible()) click(ink);
    FriendRequestDetailPage* detail = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (detail = top<FriendRequestDetailPage>()) != nullptr; }));
    click(detail->acceptButton());
    ASSERT_TRUE(settleUntil([&] { return contacts->listModel()->rowOfContact(newcomer) >= 0; })) << "the new friend is not listed";
    while (sheet()) {
        escape();
        settle(100);
    }
    // Filed under "A", above the rows on screen, which did not move.
    const int row = contacts->listModel()->rowOfContact(newcomer);
    EXPECT_EQ(contacts->listModel()->friendOf(row).displayName(), "Aaron Newcomer");
    int header = row;
    while (header > 0 && contacts->listModel()->at(header).kind != ContactRow::Kind::letter) --header;
    EXPECT_EQ(contacts->listModel()->keyOf(header), "A");
    const QModelIndex topAfter = contacts->listView()->indexAt(QPoint(1, 1));
    ASSERT_TRUE(topAfter.isValid());
    EXPECT_LT(row, topAfter.row());
    EXPECT_EQ(contacts->listModel()->keyOf(topAfter.row()), topKey);
    EXPECT_EQ(contacts->listView()->visualRect(topAfter).top(), topOffset);
}

} // namespace
