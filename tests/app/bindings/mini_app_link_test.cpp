// A mini-app link clicked in rendered text, with the window's link ports as the application
// installs them: the runner's window opens it, the browser while the runner does not serve the
// mini-app channel, and the signed-in user's entries remember it.

#include "app/bindings/link_launcher_bindings.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/text/zandel_link.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "tests/app/bindings/recording_url_launcher.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "app/core/platform_channels/native_channel.h"
#include "tests/support/run_task.h"

#include <QTest>
#include <QWidget>

using testsupport::spinUntil;

namespace {

class MiniAppLinkTest : public RootScopeFixture {};

// Finds a clickable spot without relying on font metrics: it probes the view every 2 pixels, row
// by row from the top, and returns the first point that lies on a link. The view needs its final
// size and layout first, or the scan finds nothing.
std::optional<QPoint> linkPoint(MarkdownProseView& view)
{
    for (int y = 0; y < view.height(); y += 2)
        for (int x = 0; x < view.width(); x += 2)
            if (!view.linkAt(QPointF(x, y)).isEmpty()) return QPoint(x, y);
    return std::nullopt;
}

TEST_F(MiniAppLinkTest, AClickedMiniAppLinkOpensInTheBrowserAndIsRemembered)
{
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    // Records the addresses it is given, so the test can read them without a real browser opening.
    auto browser = std::make_shared<RecordingUrlLauncher>();
    QWidget window;
    installLinkLauncherPorts(&window, appLinkLauncherPorts(*alice.scope, browser));
    // The view is a child of the window that carries the ports, and the click has to find them
    // from there.
    auto* prose = new MarkdownProseView(u"Play [the quiz](https://quiz.apps.halvorn.app/play) now"_qs, &window);
    window.resize(480, 200);
    prose->setGeometry(0, 0, 480, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const std::optional<QPoint> at = linkPoint(*prose);
    ASSERT_TRUE(at.has_value()) << "the link is drawn somewhere in the view";
    QTest::mouseClick(prose, Qt::LeftButton, {}, *at);

    ASSERT_TRUE(spinUntil([&] { return !browser->launched.isEmpty(); })) << "the click reaches the browser";
    // Only the start is compared: the opened address gets a query beginning with the language, and
    // its value is not checked here.
    EXPECT_TRUE(browser->launched[0].startsWith(u"https://quiz.apps.halvorn.app/play?lang="_qs))
        << browser->launched[0].toStdString();
    const ZandelEntriesState entries = alice.scope->read(zandelEntriesControllerProvider);
    ASSERT_EQ(entries.recent.size(), 1);
    EXPECT_EQ(entries.recent[0].host, u"quiz.apps.halvorn.app"_qs);
    // The remembered address is the link as written, without the query added for opening.
    EXPECT_EQ(entries.recent[0].lastUrl, u"https://quiz.apps.halvorn.app/play"_qs);
}

TEST_F(MiniAppLinkTest, TheRunnersWindowOpensItWithTheStoredOwnerAndTheBrowserOnlyWhileItIsNotServed)
{
    AppAccount& alice = signIn("u-alice", "d-a1", false);
    // Joins both ends of the channel inside the test: the application talks to app(), and the
    // handler below answers on runner().
    ChannelLink link;
    setRunnerMessenger(&link.app());
    QList<QVariantMap> opened;
    // The handler reads this flag by reference at each call, so changing it later switches the
    // runner's answer without a new handler.
    bool served = true;
    MethodChannel(&link.runner(), NativeChannelNames::zandel).setMethodCallHandler([&](MethodCall call) -> Task<MethodReply> {
        // This reply stands for a runner that does not serve the channel, and it is what sends the
        // link to the browser.
        if (!served) co_return MethodResult::notImplemented();
        // Other methods also get a success reply, but only the opens are recorded.
        if (call.method == u"open") opened << call.arguments.toMap();
        co_return MethodResult::success();
    });
    auto browser = std::make_shared<RecordingUrlLauncher>();
    QWidget window;
    installLinkLauncherPorts(&window, appLinkLauncherPorts(*alice.scope, browser));
    std::shared_ptr<ZandelEntriesController> entries = alice.scope->read(zandelEntriesControllerProvider.notifier);
    // Stores agent-7 as the owner of this host, which the first case below relies on.
    entries->recordOpened("https://owned.apps.halvorn.app/", "Owned", "", "agent-7");

    struct Case {
        const char* what;
        QString url;
        MarkdownLinkOptions options;
        bool canDiscuss;
    };
    // The first case writes the host in capitals and must still find the entry stored in lower
    // case. An owner from either source allows discussing; with neither, canDiscuss is false.
    const Case cases[] = {
        {"the stored owner is used when the link names none", "https://OWNED.apps.halvorn.app/a", {}, true},
        {"the link's owner", "https://named.apps.halvorn.app/", {.ownerAgentId = "agent-9"}, true},
        {"no owner anywhere", "https://free.apps.halvorn.app/", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the size of 1 counts just the open made by that case.
        opened.clear();
        testsupport::runTask(openMarkdownLink(&window, c.url, c.options));
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0].value("host").toString(), *zandelHostKey(c.url));
        EXPECT_TRUE(opened[0].value("url").toString().contains("lang=en"));
        EXPECT_EQ(opened[0].value("canDiscuss").toBool(), c.canDiscuss);
        // The expected token ends in d-a1, the device id Alice signed in with.
        EXPECT_EQ(opened[0].value("token").toString(), "tok-d-a1") << "the stored access token goes with it";
    }
    // None of the three cases may also have reached the browser, which makes the count of 1 below
    // belong to the unserved link alone.
    EXPECT_TRUE(browser->launched.isEmpty());

    served = false;
    testsupport::runTask(openMarkdownLink(&window, "https://free.apps.halvorn.app/"));
    EXPECT_EQ(browser->launched.size(), 1) << "not served yet: the browser opens it";
    // The first case opened this host without naming an owner, and that must not erase the stored
    // one.
    EXPECT_EQ(entries->entryForUrl("https://owned.apps.halvorn.app/")->ownerAgentId, "agent-7");
    setRunnerMessenger(nullptr);
}

} // namespace
