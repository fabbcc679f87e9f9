// Notifications over a private session bus to a notification server the test owns: the wire
// arguments of Notify and CloseNotification, replacing by our own id, markup, clicks, and the
// failures of a missing or broken server.
#include "platform/notifications/freedesktop_notifier.h"

#include "tests/support/fake_notification_server.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Creates both tasks before awaiting either. The notifier is taken by value so that the coroutine
// frame holds its own reference across the suspensions; done is a plain pointer and must outlive
// the task.
Task<void> showBoth(std::shared_ptr<FreedesktopNotifier> notifier, bool* done)
{
    Task<void> first = notifier->show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1"));
    Task<void> second = notifier->show(7, QStringLiteral("Ana"), QStringLiteral("two"), QStringLiteral("conv_1"));
    co_await first;
    co_await second;
    *done = true;
}

// Gives each test its own bus, server and initialised notifier. The member order matters: server
// and notifier are built from connections to bus, so bus has to be declared first, and it is then
// also destroyed last.
class FreedesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus or a server.
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        ASSERT_TRUE(server.registered());
        // The click callback only records the payload given to show, so taps lists the accepted
        // clicks in the order they were heard.
        runTask(notifier->initialize({QStringLiteral("Halvorn"), QStringLiteral("halvorn")},
                                     [this](const QString& payload) { taps.append(payload); }));
    }
    void show(int id, const QString& title, const QString& body, const QString& payload)
    {
        // Runs the call to its end. A failure of the task leaves here as an exception, which the
        // EXPECT_THROW checks below depend on.
        runTask(notifier->show(id, title, body, payload));
    }

    PrivateSessionBus bus;
    FakeNotificationServer server{bus.connect(QStringLiteral("notify-server"))};
    // The notifier gets a function that returns its connection, here one with another name than
    // the server's, so the two are separate peers on the bus.
    std::shared_ptr<FreedesktopNotifier> notifier = std::make_shared<FreedesktopNotifier>(
        [c = bus.connect(QStringLiteral("notify-client"))] { return c; });
    QStringList taps;
};

TEST_F(FreedesktopNotifierTest, NotifyCarriesTheApplicationTheTextAndTheDefaultAction)
{
    show(7, QStringLiteral("Ana"), QStringLiteral("see <b>you</b> & me"), QStringLiteral("conv_1"));

    ASSERT_EQ(server.notifies.size(), 1);
    const FakeNotificationServer::NotifyCall& n = server.notifies.first();
    EXPECT_EQ(n.appName, QStringLiteral("Halvorn"));
    // In the notification protocol 0 asks for a new notification; any other value names the one to
    // replace.
    EXPECT_EQ(n.replacesId, 0u);
    EXPECT_EQ(n.appIcon, QString());
    EXPECT_EQ(n.summary, QStringLiteral("Ana"));
    EXPECT_EQ(n.body, QStringLiteral("see <b>you</b> & me")) << "a server without body markup shows it as written";
    // Actions come as pairs of key and label, so this is the single action "default" with an empty
    // label.
    EXPECT_EQ(n.actions, (QStringList{QStringLiteral("default"), QString()})) << "a click, no buttons";
    EXPECT_EQ(n.hints, (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("halvorn")}}));
    // -1 leaves the display time to the server.
    EXPECT_EQ(n.expireTimeout, -1);
}

TEST_F(FreedesktopNotifierTest, AServerThatReadsMarkupGetsTheBodyEscaped)
{
    // Added after SetUp has already run initialize, so the test also requires that a capability
    // appearing later is noticed before the body is sent.
    server.capabilities.append(QStringLiteral("body-markup"));
    show(7, QStringLiteral("<i>Ana</i>"), QStringLiteral("see <b>you</b> & me"), QStringLiteral("conv_1"));

    ASSERT_EQ(server.notifies.size(), 1);
    EXPECT_EQ(server.notifies.first().body, QStringLiteral("see &lt;b&gt;you&lt;/b&gt; &amp; me"));
    EXPECT_EQ(server.notifies.first().summary, QStringLiteral("<i>Ana</i>")) << "the summary is never markup";
}

TEST_F(FreedesktopNotifierTest, TheSameIdReplacesItsNotificationAndAnotherIdGetsItsOwn)
{
    show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1"));
    show(7, QStringLiteral("Ana"), QStringLiteral("two"), QStringLiteral("conv_1"));
    show(8, QStringLiteral("Bo"), QStringLiteral("hi"), QStringLiteral("conv_2"));

    ASSERT_EQ(server.notifies.size(), 3);
    // The server picks its own ids, so the notifier has to translate our 7 into the id returned
    // for the first call.
    EXPECT_EQ(server.notifies[1].replacesId, server.notifies[0].returnedId);
    EXPECT_EQ(server.notifies[2].replacesId, 0u);
    EXPECT_EQ(server.shown.size(), 2);

    // Closed by the user: the next one of that id is a new notification. Signals arrive in
    // order, so once the click on the other one is heard, the closing was too.
    server.click(server.notifies[0].returnedId, QStringLiteral("dismissed-elsewhere"));
    server.click(server.notifies[2].returnedId);
    ASSERT_TRUE(spinUntil([&] { return taps == QStringList{QStringLiteral("conv_2")}; }));
    show(7, QStringLiteral("Ana"), QStringLiteral("three"), QStringLiteral("conv_1"));
    EXPECT_EQ(server.notifies[3].replacesId, 0u);
}

TEST_F(FreedesktopNotifierTest, TwoShowsOfOneIdInFlightEndAsOneNotification)
{
    bool done = false;
    auto both = showBoth(notifier, &done);
    runTask(std::move(both));
    ASSERT_TRUE(done);
    ASSERT_EQ(server.notifies.size(), 2);
    // The second call carries the id returned for the first, so it can only be sent once that
    // answer is in. Sent earlier it would carry 0 and leave two notifications on screen.
    EXPECT_EQ(server.notifies[1].replacesId, server.notifies[0].returnedId);
    EXPECT_EQ(server.shown.size(), 1);
    EXPECT_EQ(server.notifies[1].body, QStringLiteral("two"));
}

TEST_F(FreedesktopNotifierTest, OnlyTheDefaultActionOfOurOwnNotificationsIsAClick)
{
    show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1"));
    // The id the server assigned, not our 7, is what its signals carry.
    const uint ours = server.notifies.first().returnedId;

    server.emitActionInvoked(ours + 100, QStringLiteral("default")); // another application's
    server.emitActionInvoked(ours, QStringLiteral("reply"));
    server.click(ours);
    ASSERT_TRUE(spinUntil([&] { return !taps.isEmpty(); }));
    // Handles events still queued, so that a surplus click would show up in taps before the
    // comparison.
    processEvents();
    EXPECT_EQ(taps, QStringList{QStringLiteral("conv_1")}) << "signals arrive in order: the others were ignored";
}

TEST_F(FreedesktopNotifierTest, CancelClosesOnlyAShownNotification)
{
    show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1"));
    runTask(notifier->cancel(9));
    EXPECT_TRUE(server.closeCalls.isEmpty()) << "nothing shown under 9";

    runTask(notifier->cancel(7));
    EXPECT_EQ(server.closeCalls, QList<uint>{server.notifies.first().returnedId});
    // The first cancel must also forget the server's id; otherwise this one would send a second
    // close for it.
    runTask(notifier->cancel(7));
    EXPECT_EQ(server.closeCalls.size(), 1) << "already closed";
}

TEST_F(FreedesktopNotifierTest, ABrokenServerFailsTheCall)
{
    server.failing = true;
    EXPECT_THROW(show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1")), DesktopNotifierError);
    server.failing = false;
    // Something has to be on screen before the server fails again: a cancel with nothing shown
    // sends no call, so it could not fail.
    show(7, QStringLiteral("Ana"), QStringLiteral("one"), QStringLiteral("conv_1"));
    server.failing = true;
    EXPECT_THROW(runTask(notifier->cancel(7)), DesktopNotifierError);
}

TEST(FreedesktopNotifierWithoutBus, InitialisesButCannotShow)
{
    PrivateSessionBus bus; // no server registered on it
    auto lonely = std::make_shared<FreedesktopNotifier>([c = bus.connect(QStringLiteral("notify-lonely"))] { return c; });
    // A missing server is no error yet; it only surfaces when something is to be shown. No click
    // callback is given here.
    runTask(lonely->initialize({QStringLiteral("Halvorn"), QStringLiteral("halvorn")}, {}));
    EXPECT_THROW(runTask(lonely->show(1, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"))),
                 DesktopNotifierError);

    // Naming a connection that was never opened yields a disconnected QDBusConnection, so this
    // case has no bus at all.
    auto nowhere = std::make_shared<FreedesktopNotifier>([] { return QDBusConnection(QStringLiteral("notify-none")); });
    runTask(nowhere->initialize({QStringLiteral("Halvorn"), QStringLiteral("halvorn")}, {}));
    EXPECT_THROW(runTask(nowhere->show(1, QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("p"))),
                 DesktopNotifierError);
    // Nothing was shown under 1, so cancel has nothing to close and must not throw even without a
    // bus.
    runTask(nowhere->cancel(1));
}

} // namespace
