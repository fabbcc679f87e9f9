// The authorized-sites pane from the Local Agents tab in a real window (under Xvfb, see the
// CMakeLists): the remembered sites newest first with their day, revoking through the runner's
// mini browser channel, a failed sign-out that keeps its entry. With HALVORN_SCREENS_DIR set the
// pane is saved as authorized-sites*.png.
#include "app/core/platform_channels/native_channel.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/hoverable.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"
#include "platform/channels/binary_messenger.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/presentation/local_agents_tab_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using testsupport::spinUntil;

namespace {

// Drives the pane with real mouse events while the test itself plays the runner at the far end of
// the channel link. The pane is opened from the Local Agents page and lists the sites stored in
// preferences; a revoke crosses the link to the handler installed in SetUp, which records it in
// cleared and answers with success or an error. The clock is pinned to 00:30 on a fixed day, so
// the day labels do not depend on when the test runs. Preferences have to be written before the
// pane is opened.
class AuthorizedSitesWindowTest : public LocalAgentsTabFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X window (xvfb-run)";
        served.setMethodCallHandler([this](MethodCall call) -> Task<MethodReply> {
            const QString site = ChannelArgs::text(call.arguments, QStringLiteral("host"));
            // Recorded before the answer is chosen, so a sign-out that fails is counted in cleared
            // too.
            cleared << call.method + QLatin1Char(':') + site;
            if (site == QLatin1String("stuck.example")) co_return MethodResult::error("CLEAR_FAILED", "cookies locked");
            // The runner answers a cleared site with null.
            co_return MethodResult::success();
        });
        // The application gets its own end of the link, while served listens on the runner's end.
        setRunnerMessenger(&link.app());
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp as well. The messenger belongs to a
        // member of this fixture, so the pointer has to be dropped before the fixture is
        // destroyed.
        setRunnerMessenger(nullptr);
        served.setMethodCallHandler(nullptr);
    }
    qint64 at(int daysBack, int hour) const
    {
        // Local time in milliseconds. With today at 9 March, at(1, 23) is 8 March 23:00, ninety
        // minutes before the pinned clock.
        return QDateTime(today.addDays(-daysBack), QTime(hour, 0)).toMSecsSinceEpoch();
    }
    AuthorizedSitesPane* openPane()
    {
        auto* page = new LocalAgentsDesktopPage(*scope);
        host(page);
        settle(100);
        // Within this method the name means the clicked widget and hides the channel link member.
        QWidget* link = page->findChild<QWidget*>(QStringLiteral("local-agents-authorized-sites"));
        EXPECT_TRUE(link);
        // ASSERT macros cannot be used in a function that returns a value, so failure is passed on
        // as null and the callers assert the pointer.
        if (!link) return nullptr;
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        AuthorizedSitesPane* pane = nullptr;
        // Finding the pane is not enough, it must also be visible to take mouse events. If none
        // turns up in ten seconds, the pointer stays null.
        spinUntil([&] { return (pane = window.findChild<AuthorizedSitesPane*>()) != nullptr && pane->isVisible(); }, 10'000);
        settle(300);
        return pane;
    }
    // One text per row, in row order (a row rebuilt on hover may still hold its old content).
    static QStringList column(AuthorizedSitesPane* pane, const QString& name)
    {
        QStringList out;
        for (Hoverable* h : pane->findChildren<Hoverable*>())
            if (h->content())
                if (auto* label = h->content()->findChild<QLabel*>(name)) out << label->text();
        return out;
    }
    Hoverable* rowOf(AuthorizedSitesPane* pane, const QString& host)
    {
        // Matches the exact host text in the content a row holds now; null when no row shows that
        // host.
        for (Hoverable* h : pane->findChildren<Hoverable*>())
            if (h->content())
                if (auto* label = h->content()->findChild<QLabel*>(QStringLiteral("authorized-site-host")); label && label->text() == host)
                    return h;
        return nullptr;
    }
    // Moves the pointer onto the row, then clicks its revoke control.
    void revoke(AuthorizedSitesPane* pane, const QString& host)
    {
        Hoverable* row = rowOf(pane, host);
        ASSERT_TRUE(row);
        QTest::mouseMove(row, row->rect().center());
        // The control is looked up after the hover has registered, because hovering may rebuild
        // the row's content and a pointer taken earlier would belong to the old one. A failed
        // ASSERT leaves this helper but not the calling test.
        ASSERT_TRUE(spinUntil([&] { return row->hovered(); }, 5'000));
        auto* close = row->content()->findChild<QToolButton*>(QStringLiteral("authorized-site-revoke"));
        ASSERT_TRUE(close);
        ASSERT_TRUE(close->isEnabled());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    }
    static QString paneSnack(AuthorizedSitesPane* pane) { return testsupport::shownSnack(*pane); }
    void saveSites(const QString& name)
    {
        const QString folder = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (folder.isEmpty()) return;
        settle(300);
        EXPECT_TRUE(window.grab().save(folder + "/" + name + ".png"));
    }

    // Members are initialised in the order declared: the clock needs today, the scoped clock needs
    // the clock, and served needs the link.
    QDate today{2026, 3, 9};
    VirtualClock clock{QDateTime(today, QTime(0, 30)).toMSecsSinceEpoch()};
    ScopedClock useClock{clock};
    ChannelLink link;
    MethodChannel served{&link.runner(), NativeChannelNames::miniBrowser};
    QStringList cleared;
};

} // namespace

TEST_F(AuthorizedSitesWindowTest, SitesShowNewestFirstAndRevokeSignsOutThenForgets)
{
    // Yesterday late evening is less than an hour ago and still reads "yesterday".
    prefs->setStringList("familiar_eyes_opened_doors",
                         {QStringLiteral("mail.example|%1").arg(at(3, 9)), QStringLiteral("not a door"),
                          QStringLiteral("stuck.example|%1").arg(at(1, 23)), QStringLiteral("docs.example|%1").arg(at(0, 0))});
    // Of the four stored entries, "not a door" has no host and time to split, so three rows are
    // expected.
    AuthorizedSitesPane* pane = openPane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(column(pane, "authorized-site-host"), (QStringList{"docs.example", "stuck.example", "mail.example"}));
    // Labels go by calendar day, not by elapsed hours: 00:00 today reads "today", 23:00 the
    // evening before reads "yesterday", and three days back reads "Mar 6".
    EXPECT_EQ(column(pane, "authorized-site-opened"), (QStringList{"today", "yesterday", "Mar 6"}));
    // The control does nothing while the pointer is elsewhere.
    Hoverable* idle = rowOf(pane, "mail.example");
    ASSERT_TRUE(idle);
    // The real pointer may happen to rest on this row, in which case its control is rightly
    // enabled and the check is passed over.
    if (!idle->hovered())
        EXPECT_FALSE(idle->content()->findChild<QToolButton*>(QStringLiteral("authorized-site-revoke"))->isEnabled());
    Hoverable* other = rowOf(pane, "docs.example");
    ASSERT_TRUE(other);
    // Moving the pointer to a different row makes sure that the docs row is not hovered, so this
    // check runs unconditionally.
    QTest::mouseMove(rowOf(pane, "stuck.example"), rowOf(pane, "stuck.example")->rect().center());
    ASSERT_TRUE(spinUntil([&] { return !other->hovered(); }, 5'000));
    EXPECT_FALSE(other->content()->findChild<QToolButton*>(QStringLiteral("authorized-site-revoke"))->isEnabled());
    saveSites("authorized-sites");

    // A failed sign-out keeps the entry and says so.
    revoke(pane, "stuck.example");
    ASSERT_TRUE(spinUntil([&] { return cleared.size() == 1; }));
    EXPECT_EQ(cleared[0], "clearSite:stuck.example");
    ASSERT_TRUE(spinUntil([&] { return paneSnack(pane).startsWith("Couldn't sign out"); }));
    EXPECT_EQ(pane->doors().size(), 3);

    // A good one signs out, forgets the site and reloads the list.
    revoke(pane, "mail.example");
    ASSERT_TRUE(spinUntil([&] { return pane->doors().size() == 2; }));
    EXPECT_EQ(cleared.last(), "clearSite:mail.example");
    EXPECT_EQ(paneSnack(pane), "Sign out and forget this site");
    // The raw preference is read because the pane's own list leaves out entries that do not parse.
    const QStringList stored = prefs->getStringList("familiar_eyes_opened_doors").value_or(QStringList());
    EXPECT_TRUE(stored.contains("not a door")) << "entries that do not parse survive";
    EXPECT_EQ(stored.filter("mail.example").size(), 0);
    settle(200);
    EXPECT_EQ(column(pane, "authorized-site-host"), (QStringList{"docs.example", "stuck.example"}));

    // One more revoke shows that rows built by the reload still respond; the list goes from two
    // sites to one.
    revoke(pane, "docs.example");
    ASSERT_TRUE(spinUntil([&] { return pane->doors().size() == 1; }));
}

TEST_F(AuthorizedSitesWindowTest, NoSitesShowTheEmptyTextAndNoMiniBrowserFailsTheRevoke)
{
    AuthorizedSitesPane* pane = openPane();
    ASSERT_TRUE(pane);
    QLabel* empty = pane->findChild<QLabel*>(QStringLiteral("authorized-sites-empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "None yet — everything it reads is a public page.");
    EXPECT_TRUE(pane->findChildren<Hoverable*>().isEmpty());
    saveSites("authorized-sites-empty");

    // Without a runner the sign-out cannot happen, so nothing is forgotten.
    setRunnerMessenger(nullptr);
    // Failure comes back as false, not as an exception. The handler records what reaches it, so an
    // empty cleared shows that neither call crossed the link.
    EXPECT_FALSE(testsupport::runTask(miniBrowserClearSite("a.example")));
    EXPECT_FALSE(testsupport::runTask(miniBrowserClearSite("")));
    EXPECT_TRUE(cleared.isEmpty());
}
