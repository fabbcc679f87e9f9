// Opening links: the launch gate, the app's own links, intent links, mini apps and the
// confirmation that outlives its screen, with a recording URL launcher in place of the system.
#include "app/core/links/deep_link.h"
#include "app/core/links/external_launch_gate.h"
#include "app/core/links/viewer_navigation.h"
#include "app/core/text/zandel_link.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/widgets/kit_fixture.h"
#include "tests/support/qt_print.h"
#include "tests/support/shown_snack.h"

#include <QLabel>

namespace {

// Sends links through the launch code with two recorders in place of the system browser and the
// mini app window, then checks what the recorders received, which snack the page shows and whether
// a modal is on top. The plain tests put tables of addresses straight to the decision functions.
// The fixture's SetUp installs the recorders on the test window and listens to the in-app link
// stream, and open() starts openMarkdownLink on the page. A link then shows up in launched, opened
// or inApp, or as the failure snack.
class RecordingUrlLauncher : public UrlLauncherPort {
public:
    Task<bool> launchUrl(QUrl url) override
    {
        launched << url.toString();
        // The address is recorded before the throw, so a failing launch still counts as an attempt
        // in launched. A set failWith also wins over answer, which is not reached.
        if (failWith) throw UrlLaunchError(*failWith);
        co_return answer;
    }
    QStringList launched;
    bool answer = true;
    std::optional<std::string> failWith;
};

// One object serves both mini app ports, so the window side and the stored entries can be checked
// together. The owner lookup answers storedOwner whatever the address is.
class RecordingZandel : public ZandelWindowPort, public ZandelEntriesPort {
public:
    Task<void> openOrFocus(bool allowDiscussion, bool dark, std::optional<QString>, QString url) override
    {
        opened.push_back({allowDiscussion, dark, url});
        co_return;
    }
    QString ownerAgentIdForUrl(const QString&) override { return storedOwner; }
    void recordOpened(QString, QString, QString ownerAgentId, QString url) override { recorded << ownerAgentId + u'|' + url; }

    struct Open {
        bool allowDiscussion;
        bool dark;
        QString url;
    };
    std::vector<Open> opened;
    QStringList recorded;
    QString storedOwner;
};

class LinkLauncherTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        installLinkLauncherPorts(&window_, {launcher, zandel, zandel});
        // The window is the connection's context object, so Qt drops the connection when the
        // window is destroyed and the shared stream does not call into a finished test.
        QObject::connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, &window_,
                         [this](const QUrl& u) { inApp << u.toString(); });
    }
    // The tests check results right after this call without running an event loop, so they rely on
    // the task running at once up to its first real wait, such as an open question.
    void open(const QString& link) { fireAndForget("test.link", openMarkdownLink(page_, link)); }
    QString snack() const { return testsupport::hostedSnack(page_); }
    // Needs an open modal, since top() is used without a null check; callers assert it first.
    QString dialogText() const
    {
        QStringList texts;
        for (QLabel* l : top()->findChildren<QLabel*>()) texts << l->text();
        return texts.join(u'\n');
    }

    std::shared_ptr<RecordingUrlLauncher> launcher = std::make_shared<RecordingUrlLauncher>();
    std::shared_ptr<RecordingZandel> zandel = std::make_shared<RecordingZandel>();
    QStringList inApp;
};

TEST(ExternalLaunchGateTest, SchemesDecideTheGate)
{
    struct Case {
        const char* url;
        ExternalLaunchGate gate;
    } cases[] = {
        {"HTTPS://x", ExternalLaunchGate::launch},  {"http://x.y", ExternalLaunchGate::launch},
        {"mailto:x", ExternalLaunchGate::confirm},  {"TEL:+4412", ExternalLaunchGate::confirm},
        {"ftp://x.y/f", ExternalLaunchGate::block},  {"sftp://x.y/f", ExternalLaunchGate::block},
        {"nfs://host/export", ExternalLaunchGate::block}, {"dav://host/x", ExternalLaunchGate::block},
        {"ssh://host", ExternalLaunchGate::block},   {"ms-settings:privacy", ExternalLaunchGate::block},
        {"vscode://file/etc/passwd", ExternalLaunchGate::block},
        {"itms-apps://x", ExternalLaunchGate::block}, {"x.y/z", ExternalLaunchGate::block},
        {"file:///etc/passwd", ExternalLaunchGate::block}, {"FILE:///x", ExternalLaunchGate::block},
        {"smb://host/share", ExternalLaunchGate::block}, {"data:text/html,<b>x</b>", ExternalLaunchGate::block},
        {"javascript:alert(1)", ExternalLaunchGate::block},
    };
    for (const Case& c : cases)
        EXPECT_EQ(externalLaunchGateFor(QUrl(QString::fromUtf8(c.url))), c.gate) << c.url;
}

TEST(ViewerNavigationTest, PagesStayLinksAndAppLinksLeaveTheRestIsDropped)
{
    struct Case {
        const char* url;
        bool gesture;
        bool link;
        ViewerNavDecision decision;
    };
    const Case cases[] = {
        {"", true, true, ViewerNavDecision::allow},
        {"https://console.example/agents/1", false, false, ViewerNavDecision::allow},
        {"HTTP://console.example/", true, true, ViewerNavDecision::allow},
        {"mailto:ada@example.com", false, true, ViewerNavDecision::launchExternal},
        {"mailto:ada@example.com", true, false, ViewerNavDecision::launchExternal},
        {"halvorn://u/abc", false, false, ViewerNavDecision::launchExternal},
        {"intent://u/abc#Intent;scheme=halvorn;end", false, false, ViewerNavDecision::launchExternal},
        {"mailto:ada@example.com", false, false, ViewerNavDecision::swallow},
        {"file:///etc/passwd", false, false, ViewerNavDecision::swallow},
        {"halvorn://u/a/b", false, false, ViewerNavDecision::swallow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideViewerNavigation({.url = QUrl(QString::fromUtf8(c.url)), .userGesture = c.gesture, .linkActivated = c.link}), c.decision)
            << c.url << " gesture " << c.gesture << " link " << c.link;
}

TEST(DeepLinkTest, RoutableLinksAndIntentUnwrapping)
{
    // The trailing slash is not part of the id.
    EXPECT_EQ(userIdForDeepLink(QUrl(u"halvorn://u/abc/"_qs)), u"abc"_qs);
    EXPECT_FALSE(isRoutableDeepLink(QUrl(u"halvorn://u/a/b"_qs)));
    EXPECT_FALSE(isRoutableDeepLink(QUrl(u"halvorn://u"_qs)));
    EXPECT_TRUE(isRoutableDeepLink(QUrl(u"HALVORN://shared-agent?code=k1"_qs)));
    EXPECT_FALSE(isRoutableDeepLink(QUrl(u"halvorn://shared-agent?code="_qs)));
    EXPECT_TRUE(chatRequestedForDeepLink(QUrl(u"halvorn://u/abc?chat=1&draft=hi"_qs)));
    // The chat flag counts when it is exactly 1; "true" does not request a chat.
    EXPECT_FALSE(chatRequestedForDeepLink(QUrl(u"halvorn://u/abc?chat=true"_qs)));
    EXPECT_EQ(uriFromAndroidIntent(QUrl(u"intent://u/abc#Intent;scheme=halvorn;end"_qs)), QUrl(u"halvorn://u/abc"_qs));
    // The fragment's scheme entry supplies the scheme of the unwrapped link, so without it there
    // is nothing to build and the result is empty.
    EXPECT_EQ(uriFromAndroidIntent(QUrl(u"intent://u/abc#Intent;end"_qs)), std::nullopt);
    EXPECT_TRUE(isRoutableDeepLinkNavigation(QUrl(u"intent://u/abc#Intent;scheme=halvorn;end"_qs)));
    EXPECT_EQ(zandelUrlWithLang(u"https://a.apps.halvorn.app"_qs, u"ja"_qs), u"https://a.apps.halvorn.app/?lang=ja"_qs);
    // An existing lang is replaced, not doubled, and the new one goes last: "lang=en&x=1" becomes
    // "x=1&lang=ja". The case above also shows an empty path turning into "/" before the query.
    EXPECT_EQ(zandelUrlWithLang(u"https://a.apps.halvorn.app/p?lang=en&x=1"_qs, u"ja"_qs),
              u"https://a.apps.halvorn.app/p?x=1&lang=ja"_qs);
}

TEST_F(LinkLauncherTest, WebAddressesOpenAtOnceAndBlockedSchemesSnack)
{
    open(u"https://x.y"_qs);
    EXPECT_EQ(launcher->launched, QStringList{u"https://x.y"_qs});
    EXPECT_EQ(top(), nullptr) << "no question for the web";
    for (const QString& blocked : {u"itms-apps://x"_qs, u"no-scheme-here"_qs, u"file:///etc/passwd"_qs,
                                   u"smb://host/share"_qs, u"javascript:alert(1)"_qs, u"http://[broken"_qs}) {
        // Hiding the previous snack first keeps an old message with the same text from satisfying
        // the check for this address.
        SnackHost::nearest(page_)->hide();
        open(blocked);
        EXPECT_EQ(snack(), u"Couldn't open the link"_qs) << blocked.toStdString();
        EXPECT_EQ(top(), nullptr);
    }
    EXPECT_EQ(launcher->launched.size(), 1);
}

TEST_F(LinkLauncherTest, MailLinksAskShowingTheWholeAddressAndShareSchemesNeverLeave)
{
    open(u"mailto:ops@x.y?subject=hi"_qs);
    ASSERT_NE(top(), nullptr);
    EXPECT_TRUE(dialogText().contains(u"(mailto)"_qs)) << dialogText().toStdString();
    EXPECT_TRUE(dialogText().contains(u"mailto:ops@x.y?subject=hi"_qs));
    // Escape goes to the focused widget, so this also needs the dialog to have taken the focus on
    // opening.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(launcher->launched.isEmpty()) << "a declined question opens nothing";

    open(u"mailto:ops@x.y?subject=hi"_qs);
    ASSERT_NE(top(), nullptr);
    // Return in the freshly opened dialog accepts, and the address must arrive with its query
    // intact.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(launcher->launched, QStringList{u"mailto:ops@x.y?subject=hi"_qs});

    for (const QString& share : {u"ftp://x.y/file"_qs, u"sftp://x.y/f"_qs, u"ssh://host"_qs}) {
        SnackHost::nearest(page_)->hide();
        open(share);
        EXPECT_EQ(top(), nullptr) << share.toStdString() << ": no question offers to open it";
        EXPECT_EQ(snack(), u"Couldn't open the link"_qs);
    }
    EXPECT_EQ(launcher->launched.size(), 1);
}

TEST_F(LinkLauncherTest, AConfirmationAnsweredAfterItsScreenClosedLaunchesNothing)
{
    auto* screen = add(new QWidget());
    fireAndForget("test.link", openLinkExternally(screen, u"mailto:a@b.c"_qs));
    ModalRoute* dialog = top();
    ASSERT_NE(dialog, nullptr);
    // The question stays open although the widget that asked is gone, so the answer below arrives
    // for a deleted context. The launch code has to notice this after its wait, before it uses the
    // screen or launches.
    delete screen;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(launcher->launched.isEmpty());
    // The dialog may or may not have closed on the answer; closing a remaining one keeps it out of
    // the teardown.
    if (top()) top()->close();
}

TEST_F(LinkLauncherTest, LauncherFailuresSnack)
{
    launcher->answer = false;
    open(u"https://x.y"_qs);
    EXPECT_EQ(snack(), u"Couldn't open the link"_qs);
    // Both failures show the same text, so the first snack must go before the second is tried.
    SnackHost::nearest(page_)->hide();
    launcher->failWith = "no handler";
    open(u"https://x.y"_qs);
    EXPECT_EQ(snack(), u"Couldn't open the link"_qs);
}

TEST_F(LinkLauncherTest, AppLinksStayInsideAndIntentLinksAreUnwrapped)
{
    open(u"halvorn://u/abc"_qs);
    open(u"intent://u/def#Intent;scheme=halvorn;end"_qs);
    EXPECT_EQ(inApp, (QStringList{u"halvorn://u/abc"_qs, u"halvorn://u/def"_qs}));
    // An app link that is not routable ends in the snack; it is neither sent to the stream nor
    // handed to the system.
    open(u"halvorn://nowhere"_qs);
    EXPECT_EQ(snack(), u"Couldn't open the link"_qs);
    EXPECT_EQ(inApp.size(), 2);
    EXPECT_TRUE(launcher->launched.isEmpty()) << "the app's own links never reach the system";
}

TEST_F(LinkLauncherTest, MiniAppLinksTakeTheStoredOwner)
{
    zandel->storedOwner = u"agent-7"_qs;
    open(u"https://quiz.apps.halvorn.app/play"_qs);
    ASSERT_EQ(zandel->opened.size(), 1u);
    // Discussion follows the stored owner: "agent-7" allows it here, and the cleared owner further
    // down forbids it.
    EXPECT_TRUE(zandel->opened[0].allowDiscussion);
    EXPECT_FALSE(zandel->opened[0].dark);
    // Only the start is compared, which leaves the language value open. The recorded entry below
    // keeps the address without the added lang.
    EXPECT_TRUE(zandel->opened[0].url.startsWith(u"https://quiz.apps.halvorn.app/play?lang="_qs));
    EXPECT_EQ(zandel->recorded, QStringList{u"|https://quiz.apps.halvorn.app/play"_qs}) << "the call's owner is recorded";

    zandel->storedOwner.clear();
    open(u"https://quiz.apps.halvorn.app/"_qs);
    ASSERT_EQ(zandel->opened.size(), 2u);
    EXPECT_FALSE(zandel->opened[1].allowDiscussion);
    EXPECT_TRUE(launcher->launched.isEmpty());
}

TEST_F(LinkLauncherTest, WithoutAMiniAppWindowTheLinkOpensInTheBrowserAndAFailureSnacks)
{
    // The null window port makes the launcher the fallback. The visit is still recorded, and the
    // opened address still carries its lang.
    installLinkLauncherPorts(&window_, {launcher, nullptr, zandel});
    open(u"https://quiz.apps.halvorn.app/play"_qs);
    ASSERT_EQ(launcher->launched.size(), 1);
    EXPECT_TRUE(launcher->launched[0].startsWith(u"https://quiz.apps.halvorn.app/play?lang="_qs))
        << launcher->launched[0].toStdString();
    EXPECT_EQ(zandel->recorded, QStringList{u"|https://quiz.apps.halvorn.app/play"_qs});

    // This window port wraps the same launcher, so its attempt raises the launched count from 1 to
    // 2, and the false answer has to travel back through the port to become a snack.
    installLinkLauncherPorts(&window_, {launcher, std::make_shared<BrowserZandelWindows>(launcher), zandel});
    launcher->answer = false;
    open(u"https://quiz.apps.halvorn.app/"_qs);
    EXPECT_EQ(launcher->launched.size(), 2) << "the browser window asks the launcher";
    EXPECT_EQ(snack(), u"Couldn't open the link"_qs) << "a browser that did not open is said";
}

} // namespace
