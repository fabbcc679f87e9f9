// The add-friend, add-contact and friend-request pages over the real state, REST client and
// fake service, in sheets of an offscreen window, driven by key and mouse events.
#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_search_field.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/router/app_router.h"
#include "app/core/router/desktop_layout.h"
#include "app/features/contacts/logic/friend_requests_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/contacts/presentation/add_friend_page_desktop.h"
#include "app/features/contacts/presentation/friend_request_detail_page.h"
#include "app/features/contacts/presentation/friend_requests_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

// Runs the contacts pages against scripted replies: the fixture signs a user in, waits for the
// friend and request lists, and opens pages as sheets over one window. The tests share a
// ProviderContainer, so what one page sends shows up in the state another reads. Time is virtual:
// debounces, delayed replies and retries move on when a test advances the clock, while spinUntil
// waits for the work in between. Replies have to be registered before the action that asks for
// them, and sign-in goes straight into the auth state without a login request.
class PagesAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    void signIn(const QString& nickname, const QString& username)
    {
        User user;
        user.id = QStringLiteral("u1");
        user.nickname = nickname;
        user.username = username;
        setState(AuthState::signedIn(user));
    }
};

// The JSON shape the fake service gives for a person, used for friends, search hits and single
// profiles alike.
Json user(const std::string& id, const std::string& nickname, const std::string& type = "human")
{
    return Json{{"id", id}, {"nickname", nickname}, {"type", type}};
}

class ContactsPagesTest : public ::testing::Test {
protected:
    // Sets up one person for each relation: u1 is the signed-in user, u2 a stranger, u3 a friend,
    // u4 someone already asked, and "gone" answers 404. The token and the replies come before
    // signIn, because signIn starts the loads that use them.
    ContactsPagesTest()
    {
        testsupport::runTask(secure->write("access_token", "tok"));
        fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", {user("u3", "Friend")}}}));
        fake.rest("GET", "/friendships/requests/incoming").reply(FakeResponse::ok({{"requests", Json::array()}}));
        fake.rest("GET", "/friendships/requests/outgoing")
            .reply(FakeResponse::ok({{"requests", {{{"id", "o1"}, {"to_user_id", "u4"}}}}}));
        for (const auto& [id, name] : {std::pair{"u1", "Ada"}, std::pair{"u2", "Stranger"}, std::pair{"u3", "Friend"},
                                       std::pair{"u4", "Pending"}})
            fake.rest("GET", QString("/users/") + id).reply(FakeResponse::ok(user(id, name)));
        fake.rest("GET", "/users/gone").reply(FakeResponse::status(404));
        signIn("Ada", "ada");
        window.resize(900, 700);
        window.show();
    }
    // Closes open sheets and drops the subscriptions, then runs the events this queued while the
    // container, the service and the clock still exist; members are destroyed after this body.
    ~ContactsPagesTest() override
    {
        for (DesktopModalSheet* s : DesktopModalSheet::openIn(&window)) s->closeWith();
        keep.clear();
        testsupport::processEvents();
    }
    // Can be called again to change the names; the id stays "u1", so the relations to the other
    // users hold. The cast is valid because the container overrides authProvider with a PagesAuth.
    // Further calls add subscriptions to keep, which are held until the fixture ends.
    void signIn(const QString& nickname, const QString& username)
    {
        std::static_pointer_cast<PagesAuth>(scope.read(authProvider.notifier))->signIn(nickname, username);
        keep.push_back(scope.listen(friendsProvider, [](const AsyncValue<FriendList>&) {}));
        keep.push_back(scope.listen(sentFriendRequestsProvider, [](const PendingUserIds&) {}));
        // Alive as the rail keeps it in the program.
        keep.push_back(scope.listen(friendRequestsProvider, [](const AsyncValue<FriendRequestList>&) {}));
        // Pages opened after this already know that u3 is a friend and u4 has been asked. The wait
        // for sent requests relies on the outgoing reply holding at least one entry.
        spinUntil([&] {
            return scope.read(friendsProvider).hasValue() && !scope.read(sentFriendRequestsProvider).isEmpty() &&
                   scope.read(friendRequestsProvider).hasValue();
        });
    }
    template <typename W> W* open(W* page, const QString& title = QStringLiteral("t"))
    {
        // The wrapper turns the sheet's Task<QVariant> into the Task<void> that is fired off. The
        // task is passed as a parameter, not captured, so it lives in the coroutine frame; a
        // capture would die with the temporary lambda at the end of this statement.
        fireAndForget("test.open", [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushAsModal(&window, page, {.title = title})));
        testsupport::processEvents();
        return page;
    }
    // The text of the result area when it is showing a message, or an empty string when it holds
    // something other than a label, such as result rows.
    QString hint(AddFriendPageDesktop* page) const
    {
        auto* label = qobject_cast<QLabel*>(page->resultView());
        return label ? label->text() : QString();
    }
    // Requests are recorded with the "/v1" prefix, whereas replies are registered without it.
    std::size_t searches() const { return fake.requests("GET", "/v1/users/search").size(); }
    // The clock moves by 100 after every key, as in a burst of typing: "str" takes 300 in all,
    // with 100 of that after the last key.
    void type(QWidget* field, const QString& text)
    {
        for (const QChar c : text) {
            QTest::keyClicks(field, QString(c));
            clock.advance(100);
        }
    }
    // Collects the messages of the bars that are still children of the window, so one from an
    // earlier step may be among them.
    QStringList snacks() const
    {
        QStringList out;
        for (AppSnackBar* bar : window.findChildren<AppSnackBar*>()) out << bar->message();
        return out;
    }
    void click(QWidget* w)
    {
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }

    // The order of these members matters, as they are destroyed in reverse: the window and its
    // pages go first, then the subscriptions, then the container, and after it the store, the
    // service and the clock it was built on.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    testsupport::FakeChatService fake;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    // Swaps the edges of the program for local ones: preferences in the temporary directory,
    // secrets in memory, the REST client pointed at the fake service. The providers between them
    // are the real ones.
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))),
        secureStoreProvider.overrideWithValue(secure),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        appDatabaseUserIdProvider.overrideWith([](Ref&) { return QString(); }),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<PagesAuth>(ref, ref.read(apiClientProvider)); }),
    }};
    std::vector<ProviderSubscription> keep;
    QWidget window;
};

TEST_F(ContactsPagesTest, AddFriendSearchesOncePerBurstAndSaysWhatTheResultAreaHolds)
{
    // The replies are used in order, one for a search: "str" finds four users, "ada" just the user
    // himself, "adax" fails with 400 and "adaxy" finds u2. An extra or missing search would shift
    // the later answers and break the checks on them.
    fake.rest("GET", "/users/search")
        .replies({FakeResponse::ok({{"users", {user("u1", "Ada"), user("u2", "Stranger"), user("u4", "Pending"), user("a1", "Bot", "agent")}}}),
                  FakeResponse::ok({{"users", {user("u1", "Ada")}}}), FakeResponse::status(400),
                  FakeResponse::ok({{"users", {user("u2", "Stranger")}}})});
    auto* page = open(new AddFriendPageDesktop(scope));
    QLineEdit* field = page->searchField()->field();
    const AppLocalizations& l = appL10n();
    EXPECT_EQ(hint(page), l.contactsSearchPrompt());

    type(field, "str");
    EXPECT_EQ(searches(), 0u) << "searched before the burst ended";
    // With the 100 already passed since the last key, 500 have gone by, which is past the wait.
    clock.advance(400);
    ASSERT_TRUE(spinUntil([&] { return page->findChild<QWidget*>("add-friend-row-u2") != nullptr; }));
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/users/search").queryValue("q"), "str");
    EXPECT_EQ(page->findChild<QWidget*>("add-friend-row-u1"), nullptr) << "the signed-in user is listed";
    QWidget* pending = page->findChild<QWidget*>("add-friend-row-u4");
    ASSERT_NE(pending, nullptr);
    // Someone already asked stays in the results, but his row is disabled and carries a sent label
    // where the add button would be.
    EXPECT_FALSE(pending->isEnabled());
    EXPECT_NE(pending->findChild<QLabel*>("add-friend-sent"), nullptr);
    EXPECT_EQ(pending->findChild<AppButton*>("add-friend-add"), nullptr);

    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(hint(page), l.contactsSearchPrompt()) << "clearing shows the prompt at once";
    type(field, "   ");
    clock.advance(400);
    ASSERT_TRUE(spinUntil([&] { return hint(page) == l.contactsSearchNoResults(); }));
    // A field of blanks reaches the no-results text without a request, so the count stays at the
    // one from "str".
    EXPECT_EQ(searches(), 1u) << "blanks are not sent";

    field->selectAll();
    type(field, "ada");
    clock.advance(400);
    // The count is part of the condition because the blanks above had already brought up the same
    // text; the hint alone could match before the second reply came.
    ASSERT_TRUE(spinUntil([&] { return searches() == 2 && hint(page) == l.contactsSearchNoResults(); })) << "only oneself found";
    // Appended to the text still in the field, so the query is now "adax".
    type(field, "x");
    clock.advance(400);
    ASSERT_TRUE(spinUntil([&] { return hint(page) == l.contactsSearchFailed(); }));
    type(field, "y");
    clock.advance(400);
    ASSERT_TRUE(spinUntil([&] { return page->findChild<QWidget*>("add-friend-row-u2") != nullptr; })) << "the next edit searches again";

    // Closing during the wait sends nothing.
    type(field, "z");
    // Taken while the wait started by "z" is still running: 100 have passed, and the earlier check
    // showed that this is too short to send.
    const std::size_t before = searches();
    DesktopModalSheet::openIn(&window).last()->closeWith();
    testsupport::processEvents();
    clock.advance(1'000);
    testsupport::processEvents();
    EXPECT_EQ(searches(), before);
}

TEST_F(ContactsPagesTest, AddContactSaysWhoTheUserIsAndSeedsTheGreeting)
{
    const AppLocalizations& l = appL10n();
    struct Case {
        const char* what;
        QString userId;
        std::optional<QString> initial;
        QString nickname;
        QString username;
        // A greeting field is expected just where a request can be sent, so this also decides
        // which button the loop looks for.
        std::optional<QString> field;  // none: no field
        QString status;                // the text in place of the button, when there is one
    };
    // The greeting falls back step by step: a given initial text wins, then an intro with the
    // nickname, then one with the username, and the default greeting when both are empty. For
    // self, friend and pending there is no field at all.
    const std::vector<Case> cases{
        {"self", "u1", std::nullopt, "Ada", "ada", std::nullopt, l.contactsOwnQrCode()},
        {"friend", "u3", std::nullopt, "Ada", "ada", std::nullopt, QString()},
        {"pending", "u4", std::nullopt, "Ada", "ada", std::nullopt, l.profileFriendRequestSent()},
        {"stranger", "u2", std::nullopt, "Ada", "ada", "Hi, I'm Ada", QString()},
        {"no nickname", "u2", std::nullopt, "", "ada", "Hi, I'm ada", QString()},
        {"no name", "u2", std::nullopt, "", "", l.contactsDefaultGreeting(), QString()},
        {"connector", "u2", QString("Please review my project"), "Ada", "ada", "Please review my project", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Signs in anew because the greeting is built from the names of the signed-in user, and
        // these differ between cases.
        signIn(c.nickname, c.username);
        auto* page = open(new AddContactPage(scope, c.userId, c.initial));
        // The header appears once the person has been loaded; before that, the missing field or
        // button would say nothing about the relation.
        ASSERT_TRUE(spinUntil([&] { return page->findChild<QWidget*>("person-header") != nullptr; }));
        testsupport::processEvents();
        EXPECT_EQ(page->greetingField() != nullptr, c.field.has_value());
        if (c.field) {
            EXPECT_EQ(page->greetingField()->toPlainText(), *c.field);
            ASSERT_NE(page->actionButton(), nullptr);
            EXPECT_EQ(page->actionButton()->text(), l.profileAddFriend());
        } else if (c.userId == "u3") {
            // A friend gets a button too, but it leads to his profile instead of sending a
            // request.
            ASSERT_NE(page->actionButton(), nullptr) << "a friend has no View details";
            EXPECT_EQ(page->actionButton()->text(), l.contactsViewProfile());
        } else {
            EXPECT_EQ(page->actionButton(), nullptr);
        }
        QLabel* status = nullptr;
        // Several labels can carry this name, so the visible one decides; none visible counts as
        // an empty status.
        for (QLabel* s : page->findChildren<QLabel*>("add-contact-status"))
            if (s->isVisible()) status = s;
        EXPECT_EQ(status ? status->text() : QString(), c.status);
        // Leaves no sheet behind, so the last sheet in the next round is that round's own.
        DesktopModalSheet::openIn(&window).last()->closeWith();
        testsupport::processEvents();
    }
}

TEST_F(ContactsPagesTest, AddContactCapsTheGreetingSendsTheIntroForAClearedFieldAndKeepsTextOnFailure)
{
    const AppLocalizations& l = appL10n();
    // Meant for three presses: the 409 answers the first, the three 503s are used up by the
    // attempts of the second, and the last reply accepts the third.
    fake.rest("POST", "/friendships").replies({FakeResponse::status(409), FakeResponse::status(503), FakeResponse::status(503),
                                               FakeResponse::status(503), FakeResponse::ok()});
    auto* page = open(new AddContactPage(scope, "u2"));
    ASSERT_TRUE(spinUntil([&] { return page->greetingField() != nullptr; }));
    QPlainTextEdit* field = page->greetingField();
    // Different limits leave the field room to grow with its text.
    EXPECT_LT(field->minimumHeight(), field->maximumHeight());
    field->selectAll();
    // Typed as keys, not set as text, so the cap is tested on the path a user takes; 70 characters
    // run past it.
    QTest::keyClicks(field, QString(70, QChar('x')));
    EXPECT_EQ(field->toPlainText().size(), AddContactPage::kGreetingMaxLength);

    field->selectAll();
    QTest::keyClicks(field, "typed");
    click(page->actionButton());
    ASSERT_TRUE(spinUntil([&] { return snacks().contains(l.contactsSendFailed()); }));
    EXPECT_EQ(field->toPlainText(), "typed");
    // While sending were still true the next press could not start a new request, and the retry
    // below depends on one.
    EXPECT_FALSE(page->sending());
    click(page->actionButton());
    // The clock is moved inside the condition because the retries after a 503 wait on it; with the
    // clock standing still the network error would not come.
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(50);
        return snacks().contains(l.contactsSendRequestNetworkError());
    }));
    EXPECT_EQ(field->toPlainText(), "typed");

    // An empty field does not send an empty greeting: the body checked below holds the intro made
    // from the nickname.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    click(page->actionButton());
    ASSERT_TRUE(spinUntil([&] { return page->sent(); }));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/friendships").json(), (Json{{"user_id", "u2"}, {"greeting", "Hi, I'm Ada"}}));
    EXPECT_TRUE(snacks().contains(l.profileFriendRequestSent()));
    // The new request reaches the shared state without a reload, so other pages can treat u2 as
    // already asked.
    EXPECT_TRUE(scope.read(sentFriendRequestsProvider).contains("u2"));
    EXPECT_EQ(page->greetingField(), nullptr);

    // The 404 for this id has to end in a visible text; the label may exist hidden beforehand,
    // hence the check on visibility.
    auto* gone = open(new AddContactPage(scope, "gone"));
    EXPECT_TRUE(spinUntil([&] {
        auto* label = gone->findChild<QLabel*>("add-contact-not-found");
        return label && label->isVisible() && label->text() == l.contactsUserNotFound();
    }));
}

TEST_F(ContactsPagesTest, RequestsListReloadsOncePerOpeningAndADetailAnswersOnceOrSaysItFailed)
{
    const AppLocalizations& l = appL10n();
    // Signing in has already loaded the incoming requests, so the test counts from here and not
    // from zero.
    const std::size_t loadsBefore = fake.requests("GET", "/v1/friendships/requests/incoming").size();
    auto* list = open(new FriendRequestsPageDesktop(scope));
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/friendships/requests/incoming").size() == loadsBefore + 1; }));
    testsupport::processEvents();
    EXPECT_EQ(list->view()->shown(), AsyncValueViewBase::Shown::empty);
    // Checked again after the events have run, since the wait above would also have been met on
    // the way to a second load.
    EXPECT_EQ(fake.requests("GET", "/v1/friendships/requests/incoming").size(), loadsBefore + 1);

    // Neither a time nor a greeting is set, so the detail page must leave out both rows instead of
    // showing them empty.
    FriendRequest timeless;
    timeless.id = "r1";
    timeless.fromUserId = "u2";
    auto* plain = open(new FriendRequestDetailPage(scope, timeless));
    EXPECT_EQ(plain->findChild<QWidget*>("friend-request-sent-row"), nullptr) << "a Sent row without a time";
    EXPECT_EQ(plain->findChild<QLabel*>("friend-request-greeting"), nullptr);

    // The reply is held back for 1000 on the virtual clock, which keeps the request in flight
    // while the buttons are examined.
    fake.rest("POST", "/friendships/requests/*/accept").reply(FakeResponse::status(400).after(1'000));
    FriendRequest dated = timeless;
    dated.greeting = "hello";
    dated.createdAt = QDateTime::currentDateTime();
    auto* detail = open(new FriendRequestDetailPage(scope, dated));
    EXPECT_NE(detail->findChild<QWidget*>("friend-request-sent-row"), nullptr);
    click(detail->acceptButton());
    // Comes while the first accept is unanswered and must not send another; the count at the end
    // proves it, once the answer is in.
    click(detail->acceptButton());
    EXPECT_FALSE(detail->ignoreButton()->isEnabled());
    EXPECT_TRUE(detail->acceptButton()->loading());
    ASSERT_TRUE(spinUntil([&] { return fake.requests("POST", "/v1/friendships/requests/*/accept").size() == 1; }));
    clock.advance(1'000);
    ASSERT_TRUE(spinUntil([&] { return snacks().contains(l.contactsActionFailed()); }));
    // After a failure both buttons work again, so the request can still be answered either way.
    EXPECT_TRUE(detail->acceptButton()->isEnabled());
    EXPECT_TRUE(detail->ignoreButton()->isEnabled());
    EXPECT_EQ(fake.requests("POST", "/v1/friendships/requests/*/accept").size(), 1u) << "two presses sent two accepts";
}

// The contacts column's first line counts the requests (none, 7, "99+" past 99); without
// friends it is all there is; a failed reload keeps the list; a first load that fails shows
// the error view without a retry.
TEST_F(ContactsPagesTest, TheContactsColumnCountsRequestsKeepsItsListAndSaysWhenItFailed)
{
    std::shared_ptr<AppRouter> router = scope.read(appRouterProvider);
    // Loads run on the virtual clock (retries wait on it).
    const auto run = [&](Task<void> task) {
        bool done = false;
        fireAndForget("test.load", [](Task<void> t, bool* d) -> Task<void> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), &done));
        ASSERT_TRUE(spinUntil([&] {
            clock.advance(1'000);
            return done;
        }));
    };
    const auto column = [&] {
        // The window is the parent, yet the callers hold the page in a unique_ptr; deleting a
        // child takes it off its parent, so it is not deleted twice.
        auto* page = new ContactsPageDesktop(scope, *router, {}, &window);
        page->resize(320, 640);
        page->show();
        testsupport::processEvents();
        return page;
    };
    struct Case {
        int requests;
        QString badge; // empty: no badge
    };
    for (const Case& c : {Case{0, ""}, Case{7, "7"}, Case{150, "99+"}}) {
        Json list = Json::array();
        for (int i = 0; i < c.requests; ++i)
            list.push_back({{"id", "r" + std::to_string(i)}, {"from_user_id", "x" + std::to_string(i)}, {"status", "pending"}});
        // Replaces the reply the fixture registered, and takes effect with the load on the next
        // line. A new column is then built for each count.
        fake.rest("GET", "/friendships/requests/incoming").reply(FakeResponse::ok({{"requests", list}}));
        run(scope.read(friendRequestsProvider.notifier)->load());
        std::unique_ptr<ContactsPageDesktop> page(column());
        EXPECT_EQ(page->newFriendsBadgeText(), c.badge) << c.requests;
    }

    // One friend; a reload that fails keeps him on screen.
    std::unique_ptr<ContactsPageDesktop> page(column());
    EXPECT_EQ(page->shownIds(), QList<QString>{"u3"});
    // A reload that fails has an earlier value to fall back on, unlike the first load at the end
    // of this test.
    fake.rest("GET", "/friendships").reply(FakeResponse::status(500));
    run(scope.read(friendsProvider.notifier)->load());
    testsupport::processEvents();
    EXPECT_EQ(page->shownIds(), QList<QString>{"u3"}) << "the failed reload dropped the list";
    EXPECT_EQ(page->findChild<AsyncValueViewBase*>()->shown(), AsyncValueViewBase::Shown::data);

    // No friends at all: the first line alone.
    fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", Json::array()}}));
    run(scope.read(friendsProvider.notifier)->load());
    testsupport::processEvents();
    EXPECT_TRUE(page->shownIds().isEmpty());
    EXPECT_TRUE(page->listView()->isVisible());
    // The shortcut rows must lie within the visible part of the list, not merely exist in the
    // model.
    for (ContactRow::Kind row : {ContactRow::Kind::newFriends, ContactRow::Kind::registerAgent, ContactRow::Kind::selfNote})
        EXPECT_TRUE(page->listView()->viewport()->rect().intersects(page->shortcutRect(row))) << int(row);
    page.reset();

    // A first load that fails: the error view, with no retry.
    fake.rest("GET", "/friendships").reply(FakeResponse::status(500));
    // Throws away the value loaded so far, so the 500 now meets a first load with nothing to keep.
    // The wait moves the clock because the retries have to run out before the error is set.
    scope.invalidate(friendsProvider);
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(1'000);
        return scope.read(friendsProvider).hasError();
    }));
    page.reset(column());
    auto* view = page->findChild<AsyncValueViewBase*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->shown(), AsyncValueViewBase::Shown::error);
    auto* error = view->findChild<ErrorState*>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->retryButton(), nullptr);
}

// The keyboard's friend stays the view's current row (the one a screen reader follows) when a
// friend is filed above him and when he is renamed into another letter.
TEST_F(ContactsPagesTest, TheKeyboardsFriendStaysTheCurrentRowThroughAFriendsChange)
{
    std::shared_ptr<AppRouter> router = scope.read(appRouterProvider);
    // Replaces the friends reply and loads it to the end, then runs the events so that the page
    // has taken the new list before anything is checked.
    const auto reload = [&](std::initializer_list<std::pair<const char*, const char*>> friends) {
        Json list = Json::array();
        for (const auto& [id, name] : friends) list.push_back(user(id, name));
        fake.rest("GET", "/friendships").reply(FakeResponse::ok({{"friends", list}}));
        bool done = false;
        fireAndForget("test.load", [](Task<void> t, bool* d) -> Task<void> {
            co_await std::move(t);
            *d = true;
        }(scope.read(friendsProvider.notifier)->load(), &done));
        ASSERT_TRUE(spinUntil([&] {
            clock.advance(1'000);
            return done;
        }));
        testsupport::processEvents();
    };
    reload({{"c1", "Cy"}, {"d1", "Dee"}, {"e1", "Eve"}, {"f1", "Fay"}});
    // Declared on the stack with the window as parent; it leaves scope before the window goes, so
    // it is destroyed once.
    ContactsPageDesktop page(scope, *router, {}, &window);
    page.resize(320, 640);
    page.show();
    testsupport::processEvents();
    page.listView()->setFocus();
    // Two presses reach d1, the second friend, so the shortcut and letter rows are not stops on
    // the way.
    QTest::keyClick(page.listView(), Qt::Key_Down);
    QTest::keyClick(page.listView(), Qt::Key_Down);
    ASSERT_EQ(scope.read(focusedContactRowProvider), std::optional<QString>("d1"));
    // Reads the view's own current index, which is separate from the provider checked above; the
    // two could drift apart when rows move.
    const auto currentKey = [&] {
        const QModelIndex current = page.listView()->currentIndex();
        return current.isValid() ? page.listModel()->keyOf(current.row()) : QString();
    };
    EXPECT_EQ(currentKey(), "d1");

    // Aaron brings the letter A and his own row, so d1 moves down by two rows while his id stays
    // the same.
    reload({{"a1", "Aaron"}, {"c1", "Cy"}, {"d1", "Dee"}, {"e1", "Eve"}, {"f1", "Fay"}});
    EXPECT_EQ(currentKey(), "d1") << "a friend filed above moved the current row off him";
    reload({{"a1", "Aaron"}, {"c1", "Cy"}, {"d1", "Zed"}, {"e1", "Eve"}, {"f1", "Fay"}});
    // Shows that the rename really moved him to the end, under Z; without that, the next check
    // would hold even if nothing had changed.
    EXPECT_EQ(page.listModel()->keyOf(page.listModel()->rowCount() - 1), "d1");
    EXPECT_EQ(currentKey(), "d1") << "the current row did not follow him to his new letter";
}

} // namespace
