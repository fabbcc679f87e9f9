// The application's router over a real scope: the sign-in redirect, the refresh on the
// signed-in flag with the window mode switch, wide-window conversation selection and the
// error page.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/router/app_router.h"
#include "app/core/router/route_error_page.h"
#include "app/core/router/router_view.h"
#include "platform/secure_store/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include "app/core/theme/app_theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

// The session without the service: tests set the state directly.
class ScriptedAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    // Builds a fresh User with just an id and a nickname. Because the nickname has a default, a
    // test can repeat an id under another name, which changes the state but not whether someone is
    // signed in.
    void signIn(const QString& id, const QString& nickname = "Ann")
    {
        User user;
        user.id = id;
        user.nickname = nickname;
        setState(AuthState::signedIn(user));
    }
    void signOut() { setState(AuthState::signedOut()); }
};

// Kept as a coroutine of its own so that the window handler stays an ordinary lambda: its append
// runs at once when it is called, and the coroutine frame refers to none of its captures.
Task<MethodReply> replyNull()
{
    co_return MethodResult::success();
}

// Member order matters here. The scope's initializer calls dir.file(), so dir has to be built
// first, and dir, link and windowCalls are all destroyed after the scope that may still use them.
class AppRouterTest : public ::testing::Test {
protected:
    AppRouterTest()
    {
        // The app end of the link becomes the messenger and the handler listens on the runner end,
        // so a window call made by the app lands in windowCalls.
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([this](MethodCall call) {
            windowCalls.append(call.method);
            return replyNull();
        });
    }
    // Runs before link is destroyed, so the messenger pointer set in the constructor does not
    // outlive the object it points to.
    ~AppRouterTest() override { setRunnerMessenger(nullptr); }

    // The unchecked cast holds because the scope overrides authProvider with a ScriptedAuth. The
    // temporary shared pointer dies on return, so the reference relies on the scope keeping the
    // notifier.
    ScriptedAuth& auth() { return *std::static_pointer_cast<ScriptedAuth>(scope.read(authProvider.notifier)); }
    AppRouter& router() { return *scope.read(appRouterProvider); }

    testsupport::TempDir dir;
    ChannelLink link;
    QStringList windowCalls;
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<ScriptedAuth>(ref, ref.read(apiClientProvider)); }),
    }};
};

TEST(AuthRedirect, SignInPagesForSignedOutUsersOnly)
{
    // "/authority" guards the prefix test: it begins with the letters of "/auth" but is no sign-in
    // page, so a signed-in user stays there, whereas "/auth/email" leads to "/chat".
    struct Case {
        const char* path;
        bool signedIn;
        const char* to; // empty: stays
    } cases[] = {
        {"/splash", false, ""},         {"/splash", true, ""},
        {"/welcome", false, ""},        {"/auth/phone", false, ""},
        {"/auth/verify", false, ""},    {"/chat", false, "/welcome"},
        {"/chat/c1", false, "/welcome"}, {"/nowhere", false, "/welcome"},
        {"/welcome", true, "/chat"},    {"/auth/email", true, "/chat"},
        {"/settings", true, ""},        {"/authority", true, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QString> to = authRedirect(routeStateFor(c.path), c.signedIn);
        EXPECT_EQ(to.value_or(QString()), QString(c.to)) << c.path << " signed in " << c.signedIn;
    }
}

TEST_F(AppRouterTest, RootEndsOnChatOrWelcomeAndSigningInMovesOnThroughTheRefreshAlone)
{
    EXPECT_EQ(router().path(), "/splash");
    // The root is no resting place: signed out it ends on "/welcome", and the same call after
    // signing in ends on "/chat".
    router().go("/");
    EXPECT_EQ(router().path(), "/welcome");

    router().go("/auth/verify");
    auth().signIn("u1");
    EXPECT_EQ(router().path(), "/chat") << "no page navigated";
    // The path is checked right after signIn(), but the window call is waited for because it
    // travels over the channel.
    ASSERT_TRUE(spinUntil([&] { return windowCalls.size() == 1; }));
    EXPECT_EQ(windowCalls.first(), "setMainMode");

    // Same id, new nickname: the state changes while the signed-in flag stays true, so no window
    // call may follow.
    auth().signIn("u1", "Annie");
    router().go("/");
    EXPECT_EQ(router().path(), "/chat");
    auth().signIn("u2");
    auth().signOut();
    EXPECT_EQ(router().path(), "/welcome");
    ASSERT_TRUE(spinUntil([&] { return windowCalls.size() == 2; }));
    // Comparing the whole list catches a stray call: one caused by "Annie" or by "u2" would stand
    // between the two expected entries.
    EXPECT_EQ(windowCalls, (QStringList{"setMainMode", "setLoginMode"})) << "user changes switch nothing";
}

TEST_F(AppRouterTest, AConversationLinkInAWideWindowBecomesTheSelection)
{
    auth().signIn("u1");
    double width = 719.9;
    // The callback captures width by reference, so assigning 720 later is enough for the next
    // navigation to count as wide.
    router().setWindowWidth([&width] { return width; });
    router().go("/chat/c1");
    EXPECT_EQ(router().current().state.pattern, "/chat/:sessionId") << "narrow: the full-page room";
    EXPECT_FALSE(scope.read(selectedChatProvider));
    const ChatSelection defaults = chatRouteValues(router().current().state, "Chat");
    EXPECT_EQ(defaults.name, "Chat");
    EXPECT_FALSE(defaults.isAgent);
    EXPECT_FALSE(defaults.isGroup);
    EXPECT_FALSE(defaults.peerId);

    width = 720;
    // The space and the "&" test the encoding: left bare in a query, the "&" would end the name at
    // "Ann ".
    ChatSelection wanted{"c 2", "Ann & Bo", true, false, "p1", "hi there", "m9"};
    router().go(chatRoomLocation(wanted));
    EXPECT_EQ(router().path(), "/chat");
    EXPECT_EQ(scope.read(selectedChatProvider), wanted) << "every value survives the link's encoding";
}

TEST_F(AppRouterTest, UnknownPathsShowTheErrorPageWhoseActionLeadsHome)
{
    auth().signIn("u1");
    RouterView view(scope.read(appRouterProvider), RoutePages());
    router().go("/no/such/page");
    // The cast yields null for a page of another type, and the assertion then stops the test
    // before page is used.
    auto* page = qobject_cast<RouteErrorPage*>(view.currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QLabel*>("routeErrorTitle")->text(), "Page not found");
    // Runs when the variable names a folder. Palette and style sheet belong to the whole
    // application, so both are put back for the tests that follow.
    if (const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !screens.isEmpty()) {
        qApp->setPalette(AppTheme::desktopLightTheme().qtPalette());
        qApp->setStyleSheet(AppTheme::desktopLightTheme().styleSheet());
        view.resize(900, 600);
        EXPECT_TRUE(view.grab().save(screens + "/error-page.png"));
        qApp->setStyleSheet(QString());
        qApp->setPalette(QPalette());
    }
    page->findChild<QPushButton*>("routeErrorBackHome")->click();
    EXPECT_EQ(router().path(), "/chat");
    EXPECT_TRUE(view.currentPage()->findChild<QLabel*>("standInTitle")) << "a page not landed yet shows its stand-in";
}

} // namespace
