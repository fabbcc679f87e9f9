// Finding people and answering friend requests in the program's own window against the local
// service, as a new user meets it: Ada opens "+" → "Add friend", finds Dara Demo and sends a
// request with a greeting of her own, opens "New friends" (as the contacts tab will) and
// accepts Hana's request; then Ben signs in, sees none of Ada's lists, and ignores Cleo's.
// With HALVORN_SCREENS_DIR set the pages are saved.
#include "tests/app/root/program_fixture.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/anchored_menu_button.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/agents_cloud/presentation/pairing/submit_connector_project.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/contacts/presentation/add_friend_page_desktop.h"
#include "app/features/contacts/presentation/friend_request_detail_page.h"
#include "app/features/contacts/presentation/friend_requests_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace testsupport;

namespace {

// The string repeats the name of the fixture class below, so the two have to be renamed together.
TEST(FriendsProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("FriendsProgramTest");
}

// The helpers look their widgets up in the window at each call, because the pages and tiles come
// and go during a case. The two cases share no state beyond what the fixture sets up.
class FriendsProgramTest : public ProgramFixture {
protected:
    // A press on the row's surface, where the tile's ink takes it.
    void clickRow(FriendRequestTile* tile)
    {
        // The return leaves after the first visible ink, so one call makes one click and the
        // failure below is reached when no ink is visible. That failure does not end the case; the
        // caller's wait for the next page does.
        for (DesktopRowInk* ink : tile->findChildren<DesktopRowInk*>())
            if (ink->isVisible()) return click(ink);
        ADD_FAILURE() << "the tile has no row";
    }
    // "New friends" as the contacts tab opens it.
    void openNewFriends()
    {
        // The push is started without waiting for its result, so the case can go on to use the
        // sheet. The lambda takes the task as a parameter because parameters live in the
        // coroutine's frame, while a capture would go with the temporary lambda at the end of this
        // statement.
        fireAndForget("test.new_friends",
                      [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(
                          &window(), new FriendRequestsPageDesktop(scope()), {.title = appL10n().contactsNewFriends()})));
        // A failed ASSERT leaves this helper but not the case that called it, so callers still
        // wait for the tile they need.
        ASSERT_TRUE(settleUntil([&] { return top<FriendRequestsPageDesktop>() != nullptr; }));
    }
    // Null means that no visible tile comes from that user, which also holds while the list is
    // still loading. A check for absence therefore has to come after a wait for some other tile.
    FriendRequestTile* tileFrom(const QString& userId) const
    {
        for (FriendRequestTile* t : window().findChildren<FriendRequestTile*>())
            if (t->isVisible() && t->request().fromUserId == userId) return t;
        return nullptr;
    }
    // Answers false as well while the friends have no value yet, so wait for the provider before
    // expecting false. The id of a friendship is compared with a user id here.
    bool isFriend(const QString& userId) const
    {
        const AsyncValue<FriendList> friends = scope().read(friendsProvider);
        if (const FriendList* list = friends.valueOrNull())
            for (const Friendship& f : *list)
                if (f.id == userId) return true;
        return false;
    }
    // An unknown number gives an empty id. The cases here do not set `service` themselves, so call
    // this after startProgram().
    QString idOf(const QString& phone) const { return service->userIdByPhone(phone).value_or(QString()); }
};

// Ada and Ben use one running program in turn, so that anything of hers kept past the logout would
// show up in his lists. The steps build on each other: a failed ASSERT ends the case because later
// steps use the pointers it guards.
TEST_F(FriendsProgramTest, AdaSendsDaraARequestAndAcceptsHanaThenBenIgnoresCleo)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString dara = idOf("+15550100009");
    const QString hana = idOf("+15550100011");
    const QString ivo = idOf("+15550100012");
    ASSERT_FALSE(dara.isEmpty());
    ASSERT_TRUE(settleUntil([&] { return scope().read(incomingFriendRequestCountProvider) > 0; })) << "no dot on the rail";

    // "+" → "Add friend": a sheet titled as the entry.
    auto* plus = window().findChild<PlusActionsMenu*>("chat-create-group");
    ASSERT_NE(plus, nullptr);
    click(plus->button());
    DesktopContextMenu* menu = openDesktopContextMenu(&window());
    ASSERT_NE(menu, nullptr);
    // The entries are picked by position below, so a new entry in this menu has to be reflected
    // here.
    ASSERT_EQ(menu->rows().size(), 2);
    ASSERT_TRUE(menu->rows()[1]->item().enabled);
    click(menu->rows()[1]);
    AddFriendPageDesktop* find = nullptr;
    // The assignment inside the condition runs on each turn of the wait and leaves the page found
    // last in `find` for the steps after it.
    ASSERT_TRUE(settleUntil([&] { return (find = top<AddFriendPageDesktop>()) != nullptr; }));
    EXPECT_EQ(sheet()->controller()->title(), appL10n().profileAddFriend());
    ASSERT_TRUE(settleUntil([&] { return find->searchField()->field()->hasFocus(); })) << "the field takes the focus";

    // Typed within the debounce: one search, for the whole word.
    const std::size_t searchesBefore = fake.requests("GET", "/v1/users/search").size();
    QTest::keyClicks(find->searchField()->field(), "Dara");
    QWidget* row = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (row = window().findChild<QWidget*>("add-friend-row-" + dara)) && row->isVisible(); }));
    const std::vector<RecordedRequest> searches = fake.requests("GET", "/v1/users/search");
    // Requests are counted against the number before typing, so earlier searches don't matter.
    // Four keys without a debounce could send "D", "Da", "Dar" and "Dara"; exactly one more
    // request, with the whole word, is accepted.
    ASSERT_EQ(searches.size(), searchesBefore + 1);
    EXPECT_EQ(searches.back().queryValue("q"), "Dara");

    // The stranger's page, seeded with Ada's self-introduction; she writes her own.
    click(row->findChild<AppButton*>("add-friend-add"));
    AddContactPage* add = nullptr;
    // The greeting field can be null, as it is once the request is sent, so it is part of the
    // wait.
    ASSERT_TRUE(settleUntil([&] { return (add = top<AddContactPage>()) && add->greetingField(); }));
    EXPECT_EQ(sheet()->controller()->title(), appL10n().contactsAddContactTitle());
    EXPECT_EQ(add->greetingField()->toPlainText(), "Hi, I'm Ada Demo");
    // Selecting the seeded text first makes the typing replace it; otherwise both texts would end
    // up in the greeting checked below.
    add->greetingField()->selectAll();
    QTest::keyClicks(add->greetingField(), "Hi Dara, it's Ada from the tour");
    saveScreen("add-contact-stranger");
    const std::size_t postsBefore = fake.requests("POST", "/v1/friendships").size();
    // A double click: the second lands on the button that now spins.
    click(add->actionButton());
    // Checked with no wait after the click: the page has to be marked as sending before the click
    // returns, or the second click could send again.
    EXPECT_TRUE(add->sending());
    ASSERT_NE(add->actionButton(), nullptr);
    EXPECT_TRUE(add->actionButton()->loading());
    click(add->actionButton());
    ASSERT_TRUE(settleUntil([&] { return add->sent(); }))
        << fake.requests("POST", "/v1/friendships").size() - postsBefore << " requests, sending " << add->sending();
    const std::vector<RecordedRequest> posts = fake.requests("POST", "/v1/friendships");
    // Counted after sent() turns true, so a request from the second click would make it
    // postsBefore + 2.
    ASSERT_EQ(posts.size(), postsBefore + 1) << "a double click sends one request";
    EXPECT_EQ(posts.back().json(), (Json{{"user_id", dara.toStdString()}, {"greeting", "Hi Dara, it's Ada from the tour"}}));
    EXPECT_EQ(add->greetingField(), nullptr);
    saveScreen("add-contact-sent");

    // Back on the results, a wider search: Dara's row says "Sent" and is disabled; Ada is not listed.
    escape();
    ASSERT_TRUE(settleUntil([&] { return top<AddFriendPageDesktop>() != nullptr; }));
    // Escape closed the top page and brought the search page back, so the pointer taken earlier is
    // used again.
    find->searchField()->field()->selectAll();
    QTest::keyClicks(find->searchField()->field(), "Demo");
    // Goes through the widgets of that name for a visible one, since findChild() could return a
    // hidden one.
    const auto shownRow = [&](const QString& id) -> QWidget* {
        for (QWidget* w : window().findChildren<QWidget*>("add-friend-row-" + id))
            if (w->isVisible()) return w;
        return nullptr;
    };
    QWidget* sentRow = nullptr;
    // Hana's row is awaited too, so the results are in before the check below that Ada's own row
    // is absent.
    ASSERT_TRUE(settleUntil([&] {
        sentRow = shownRow(dara);
        return sentRow && sentRow->findChild<QLabel*>("add-friend-sent") && shownRow(hana);
    }));
    EXPECT_FALSE(sentRow->isEnabled());
    EXPECT_EQ(shownRow(scope().read(authUserIdProvider)), nullptr) << "the signed-in user is listed";
    EXPECT_NE(shownRow(hana)->findChild<AppButton*>("add-friend-add"), nullptr);
    saveScreen("add-friend-results-sent");
    escape();
    ASSERT_TRUE(settleUntil([&] { return sheet() == nullptr; }));

    // "New friends": Hana's request, not the blocked Ivo's.
    openNewFriends();
    FriendRequestTile* hanaTile = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (hanaTile = tileFrom(hana)) != nullptr; }));
    // Meaningful because Hana's tile is already shown, so the list has loaded.
    EXPECT_EQ(tileFrom(ivo), nullptr) << "a blocked sender's request is listed";
    saveScreen("friend-requests-list");
    clickRow(hanaTile);
    FriendRequestDetailPage* detail = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (detail = top<FriendRequestDetailPage>()) != nullptr; }));
    EXPECT_EQ(sheet()->controller()->title(), appL10n().contactsRequestDetailTitle());
    // The bio may appear after the page does, hence a wait of its own.
    ASSERT_TRUE(settleUntil([&] {
        auto* bio = detail->findChild<QLabel*>("person-bio");
        return bio && bio->isVisible();
    })) << "no bio of the requester";
    EXPECT_NE(detail->findChild<QWidget*>("friend-request-sent-row"), nullptr);
    saveScreen("friend-request-detail");
    // The star takes the place of the request's id, which the case does not know.
    const std::size_t acceptsBefore = fake.requests("POST", "/v1/friendships/requests/*/accept").size();
    // Two clicks with no wait between them: the first has to block the second and disable the
    // ignore button at once. The count below, taken after the page closes, must have grown by one.
    click(detail->acceptButton());
    click(detail->acceptButton());
    EXPECT_FALSE(detail->ignoreButton()->isEnabled());
    ASSERT_TRUE(settleUntil([&] { return top<FriendRequestsPageDesktop>() != nullptr; })) << "the detail did not close";
    EXPECT_EQ(fake.requests("POST", "/v1/friendships/requests/*/accept").size(), acceptsBefore + 1);
    // The friends and the open requests are separate lists that may refresh at different times, so
    // each has its own wait.
    ASSERT_TRUE(settleUntil([&] { return isFriend(hana); })) << "Hana is not among Ada's friends";
    ASSERT_TRUE(settleUntil([&] { return tileFrom(hana) == nullptr; })) << "the accepted row stays";
    escape();
    ASSERT_TRUE(settleUntil([&] { return sheet() == nullptr; }));

    // Ben: none of Ada's lists; he ignores Cleo's request.
    runTask(scope().read(authProvider.notifier)->logout());
    signIn(kDemoPhoneB);
    // Without this wait the next check would pass on a list that has not loaded.
    ASSERT_TRUE(settleUntil([&] { return scope().read(friendsProvider).hasValue(); }));
    EXPECT_FALSE(isFriend(hana)) << "Ada's friends leaked into Ben's session";
    openNewFriends();
    FriendRequestTile* cleoTile = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        // Cleo's tile is recognised by the greeting, as her id is not looked up here.
        for (FriendRequestTile* t : window().findChildren<FriendRequestTile*>())
            if (t->isVisible() && t->request().greeting == "Hello Ben") cleoTile = t;
        return cleoTile != nullptr;
    })) << "Cleo's request is not listed for Ben";
    EXPECT_EQ(tileFrom(hana), nullptr);
    clickRow(cleoTile);
    ASSERT_TRUE(settleUntil([&] { return (detail = top<FriendRequestDetailPage>()) != nullptr; }));
    click(detail->ignoreButton());
    ASSERT_TRUE(settleUntil([&] { return top<FriendRequestsPageDesktop>() != nullptr; }));
    ASSERT_TRUE(settleUntil([&] {
        const AsyncValue<FriendRequestList> left = scope().read(friendRequestsProvider);
        // A provider that is reloading can still hold its earlier value, so the list counts as
        // empty once loading has ended. hasValue() comes first because the value is dereferenced.
        return left.hasValue() && !left.isLoading() && left.valueOrNull()->isEmpty();
    })) << "Cleo's request is still open";
    // The provider can be empty before the page has redrawn, so the view is waited for separately.
    EXPECT_TRUE(settleUntil([&] { return top<FriendRequestsPageDesktop>()->view()->shown() == AsyncValueViewBase::Shown::empty; }))
        << "no \"No friend requests\"";
}

TEST_F(FriendsProgramTest, TheConnectorFlowOpensAddContactWithItsGreeting)
{
    startProgram();
    signIn(kDemoPhoneA);
    ASSERT_TRUE(settleUntil([&] { return scope().read(friendsProvider).hasValue(); }));
    // The flow is started without waiting for its end, since the case has to look at the page it
    // opens.
    fireAndForget("test.connector", submitConnectorProject(&window(), scope()));
    AddContactPage* add = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (add = top<AddContactPage>()) && add->greetingField(); }));
    EXPECT_EQ(sheet()->controller()->title(), appL10n().contactsAddContactTitle());
    // The flow passes its own greeting, which takes the place of the self-introduction seen when a
    // stranger is added from the search.
    EXPECT_EQ(add->greetingField()->toPlainText(), appL10n().agentSubmitGreeting());
}

} // namespace
