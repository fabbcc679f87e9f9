// A mini-app link clicked in rendered text, with the window's link ports as the application
// installs them: the browser opens it (no native mini-app window yet) and the signed-in user's
// entries remember it.

#include "app/bindings/link_launcher_bindings.h"
#include "app/core/services/zandel/zandel_entries_controller.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/run_task.h"

#include <QTest>
#include <QWidget>

using testsupport::spinUntil;

namespace {

class RecordingUrlLauncher : public UrlLauncherPort {
public:
    Task<bool> launchUrl(QUrl url) override
    {
        launched << url.toString();
        co_return true;
    }
    QStringList launched;
};

class MiniAppLinkTest : public RootScopeFixture {};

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
    auto browser = std::make_shared<RecordingUrlLauncher>();
    QWidget window;
    installLinkLauncherPorts(&window, appLinkLauncherPorts(*alice.scope, browser));
    auto* prose = new MarkdownProseView(u"Play [the quiz](https://quiz.apps.halvorn.app/play) now"_qs, &window);
    window.resize(480, 200);
    prose->setGeometry(0, 0, 480, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const std::optional<QPoint> at = linkPoint(*prose);
    ASSERT_TRUE(at.has_value()) << "the link is drawn somewhere in the view";
    QTest::mouseClick(prose, Qt::LeftButton, {}, *at);

    ASSERT_TRUE(spinUntil([&] { return !browser->launched.isEmpty(); })) << "the click reaches the browser";
    EXPECT_TRUE(browser->launched[0].startsWith(u"https://quiz.apps.halvorn.app/play?lang="_qs))
        << browser->launched[0].toStdString();
    const ZandelEntriesState entries = alice.scope->read(zandelEntriesControllerProvider);
    ASSERT_EQ(entries.recent.size(), 1);
    EXPECT_EQ(entries.recent[0].host, u"quiz.apps.halvorn.app"_qs);
    EXPECT_EQ(entries.recent[0].lastUrl, u"https://quiz.apps.halvorn.app/play"_qs);
}

} // namespace
