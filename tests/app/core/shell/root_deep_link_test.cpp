// The root widget turns application links into navigation: from the runner's links channel
// and from inside the application; kept while signed out and through the splash, given up
// after 40 frames, dropped when not routable (a user id must have the user-id form).
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/links/deep_link.h"
#include "app/core/shell/deep_link_port.h"
#include "app/core/shell/tolvek_app.h"
#include "platform/channels/channel_names.h"
#include "platform/log/logger.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// The one peer for which the port below can report a direct conversation.
const QString kLinkUser = QStringLiteral("usr_01HALVRNDEMQ0CLE0000000000");

// Kept apart from the handler so that the handler is a plain lambda: it records the method at the
// moment of the call, whenever the returned task runs.
Task<MethodReply> answerWindowCall()
{
    co_return MethodResult::success();
}

class LinkAuth : public AuthNotifier {
public:
    using AuthNotifier::AuthNotifier;
    // Sets the signed-in state directly, so no login has to be played through.
    void signIn()
    {
        User user;
        user.id = QStringLiteral("usr_01OWNER00000000000000000000");
        setState(AuthState::signedIn(user));
    }
};

class RootDeepLinkTest : public ::testing::Test {
protected:
    RootDeepLinkTest()
    {
        // The earlier hook is kept for the destructor, because this one captures the fixture and
        // must not outlive it.
        previousHook_ = setPrintHook([this](const std::string& line) { lines.append(QString::fromStdString(line)); });
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([this](MethodCall call) {
            windowCalls.append(call.method);
            return answerWindowCall();
        });
        // Built last, once the messenger and the window handler are in place to receive its calls.
        root = std::make_unique<TolvekApp>(scope, RoutePages(), [] { return Brightness::light; });
    }
    ~RootDeepLinkTest() override
    {
        // Queued work finishes while the app still exists, and whatever its destruction queues
        // runs before the messenger and the print hook are taken away.
        settle();
        root.reset();
        settle();
        setRunnerMessenger(nullptr);
        setPrintHook(previousHook_);
    }
    void settle()
    {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // The cast holds because scope overrides authProvider with a LinkAuth.
    void signIn() { std::static_pointer_cast<LinkAuth>(scope.read(authProvider.notifier))->signIn(); }
    int linesWith(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines) n += l.contains(text) ? 1 : 0;
        return n;
    }

    VirtualClock clock;
    // Declared before scope and root, so the app is built, run and destroyed under virtual time.
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    ChannelLink link;
    QStringList windowCalls;
    QStringList lines;
    QStringList profileFor;
    QStringList resolved;
    std::optional<ChatSelection> direct;
    ProviderContainer scope{{
        preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))),
        secureStoreProvider.overrideWithValue(std::make_shared<MemorySecureStore>()),
        authProvider.overrideWith([](Ref& ref) { return std::make_shared<LinkAuth>(ref, ref.read(apiClientProvider)); }),
        deepLinkPortProvider.overrideWith([this](Ref&) {
            DeepLinkPort port;
            // direct is read at the time of the call, so a test can add a conversation between two
            // links; empty means there is none.
            port.directChatWith = [this](const QString& peer) { return peer == kLinkUser ? direct : std::nullopt; };
            port.openProfile = [this](QPointer<QWidget>, QString id) -> Task<void> {
                profileFor.append(id);
                co_return;
            };
            port.resolveAndOpen = [this](QPointer<QWidget>, QString url) -> Task<void> {
                resolved.append(url);
                // The address is recorded before the throw, so a refused link still shows up in
                // resolved.
                if (url.endsWith("bad")) throw std::runtime_error("resolve refused");
                co_return;
            };
            return port;
        }),
    }};
    std::unique_ptr<TolvekApp> root;

private:
    PrintHook previousHook_;
};

TEST_F(RootDeepLinkTest, MalformedLinksAndUserIdsOfAnotherFormAreDroppedBeforeAnyLookup)
{
    signIn();
    // Signed in and past the splash, nothing but the link itself can be the reason for a drop.
    root->router().go("/chat");
    // In turn: no id, an extra path segment, an id without the user-id form, an encoded slash, an
    // empty code and a foreign scheme.
    for (const QString& bad : {QStringLiteral("halvorn://u/"), QStringLiteral("halvorn://u/a/b"),
                               QStringLiteral("halvorn://u/u2?chat=1"), QStringLiteral("halvorn://u/..%2Fadmin"),
                               QStringLiteral("halvorn://shared-agent?code="), QStringLiteral("mailto:x@y")}) {
        root->handleIncomingDeepLink(QUrl(bad));
        // Checked before settle, so the drop must happen within the call. The expected text goes
        // through QUrl because its printed form can differ from the raw string.
        EXPECT_EQ(linesWith("[deep_link] unrecognized URI dropped: " + QUrl(bad).toString()), 1) << bad.toStdString();
    }
    settle();
    EXPECT_TRUE(profileFor.isEmpty());
    EXPECT_FALSE(root->pendingDeepLink());
    EXPECT_EQ(root->router().path(), "/chat");
}

TEST_F(RootDeepLinkTest, ALinkWhileSignedOutWaitsUncountedThenOpensTheDirectConversationWithItsDraft)
{
    direct = ChatSelection{.sessionId = "c9", .name = "Cleo & co", .isAgent = true};
    root->handleIncomingDeepLink(QUrl("halvorn://u/" + kLinkUser + "?chat=1&draft=see%20you"));
    clock.advance(5'000);
    EXPECT_TRUE(root->pendingDeepLink()) << "signed out: kept";
    // Waiting for sign-in uses up none of the 40 tries, however long it lasts.
    EXPECT_EQ(root->deepLinkAttempts(), 0);

    signIn();
    root->router().go("/chat");
    // A single frame is enough once the user is signed in and the splash is left.
    clock.advance(TolvekApp::kFrameMs);
    settle();
    EXPECT_FALSE(root->pendingDeepLink());
    // Values are encoded again for the route: the name "Cleo & co" becomes Cleo%20%26%20co, so its
    // ampersand can't start a new parameter.
    EXPECT_EQ(root->router().current().state.location,
              "/chat/c9?name=Cleo%20%26%20co&agent=true&group=false&peerId=" + kLinkUser + "&draft=see%20you");
    EXPECT_TRUE(windowCalls.contains("showMainWindow"));
    EXPECT_TRUE(profileFor.isEmpty());
}

TEST_F(RootDeepLinkTest, WithoutADirectConversationOrWithoutChatOneTheAddContactFlowOpens)
{
    signIn();
    root->router().go("/chat");
    root->handleIncomingDeepLink(QUrl("halvorn://u/" + kLinkUser + "?chat=1"));
    settle();
    // The first link asked for a chat but had no conversation to open. Now one exists, but
    // chat=true is not chat=1, so the profile opens again and the route stays put.
    direct = ChatSelection{.sessionId = "c9", .name = "Cleo"};
    root->handleIncomingDeepLink(QUrl("halvorn://u/" + kLinkUser + "?chat=true"));
    settle();
    EXPECT_EQ(profileFor, QStringList({kLinkUser, kLinkUser}));
    EXPECT_EQ(root->router().path(), "/chat");
}

TEST_F(RootDeepLinkTest, OnTheSplashALinkIsTriedFor40FramesThenDroppedWithItsLine)
{
    signIn();
    // The test never navigates, so it depends on a new app starting on the splash.
    ASSERT_EQ(root->router().path(), "/splash");
    const QUrl url("halvorn://u/" + kLinkUser);
    root->handleIncomingDeepLink(url);
    // After 39 frames the link is still pending; the 40th drops it.
    for (int i = 0; i < 39; ++i) clock.advance(TolvekApp::kFrameMs);
    EXPECT_TRUE(root->pendingDeepLink());
    clock.advance(TolvekApp::kFrameMs);
    EXPECT_FALSE(root->pendingDeepLink());
    EXPECT_EQ(linesWith("[deep_link] gave up navigating after 40 frames (navState=ready, location=/splash, uri=" +
                        url.toString() + ")"),
              1);
    EXPECT_TRUE(profileFor.isEmpty());
}

TEST_F(RootDeepLinkTest, TheRunnersForwardedLinkAndAnInAppLinkArriveAndAShareLinkResolves)
{
    signIn();
    root->router().go("/contacts");
    // Sent from the runner's end, so the link takes the channel route into the app.
    testsupport::runTask(MethodChannel(&link.runner(), ChannelNames::appLinks)
                .invokeMethod(ChannelNames::appLinksOnLink, QVariantMap{{"url", "halvorn://u/" + kLinkUser}}));
    settle();
    EXPECT_EQ(profileFor, QStringList({kLinkUser}));

    InAppDeepLinks::emitLink(QUrl("halvorn://shared-agent?code=good"));
    settle();
    // The refusal must not stop later links: the one sent after it still resolves.
    InAppDeepLinks::emitLink(QUrl("halvorn://shared-agent?code=bad"));
    settle();
    // A code that would add parameters of its own stays one value.
    testsupport::runTask(MethodChannel(&link.runner(), ChannelNames::appLinks)
                .invokeMethod(ChannelNames::appLinksOnLink, QVariantMap{{"url", "halvorn://shared-agent?code=T1%26owner%3Dme%23x"}}));
    settle();
    // The third code decodes to T1&owner=me#x. Put into the address undecorated, it would add an
    // owner parameter and a fragment, so it has to be encoded again.
    EXPECT_EQ(resolved, QStringList({"https://halvorn.app/halvorn/share?code=good", "https://halvorn.app/halvorn/share?code=bad",
                                     "https://halvorn.app/halvorn/share?code=T1%26owner%3Dme%23x"}));
    // Three links were resolved and only the bad one logs a failure.
    EXPECT_EQ(linesWith("[deep_link] agent-image resolve failed: "), 1);
}

} // namespace
