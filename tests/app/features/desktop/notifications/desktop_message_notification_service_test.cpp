// The rules of message notifications against a notification server on a private session bus:
// when one shows, what it says, one per conversation, closing on recall, clicks, and a missing
// or broken server that never fails the caller.
#include "app/features/desktop/notifications/desktop_message_notification_service.h"

#include "platform/notifications/freedesktop_notifier.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Each test gets its own bus, fake server, client connection and preferences file. The service
// reaches the connection, the foreground flag and the preferences through lambdas that read these
// fields when called, so a test changes a field and the next message sees it without building a
// new service.
class DesktopMessageNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so a machine without a working bus
        // reports that cause and not a string of failed expectations.
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        ASSERT_TRUE(server.registered());
    }
    // Runs the coroutine to its end before returning, which is why the tests can read what the
    // server recorded on the very next line.
    void incoming(const QString& preview, const QString& chatId, const QString& title)
    {
        runTask(service->showIncoming(preview, chatId, title));
    }

    // The declaration order matters: the server and the client connection are initialised by
    // calling into the bus, so the bus comes first. The service is declared last and released
    // first, because its lambdas capture this fixture and read the fields above it.
    PrivateSessionBus bus;
    FakeNotificationServer server{bus.connect(QStringLiteral("alerts-server"))};
    QDBusConnection client = bus.connect(QStringLiteral("alerts-client"));
    TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    bool foreground = false;
    std::shared_ptr<DesktopMessageNotificationService> service = std::make_shared<DesktopMessageNotificationService>(
        std::make_shared<FreedesktopNotifier>([this] { return client; }), [this] { return foreground; },
        [this] { return prefs; });
};

TEST_F(DesktopMessageNotificationTest, ShowsOnlyInTheBackgroundAndWhileTheUserKeepsThemOn)
{
    // An absent setting counts as on, and being in the foreground wins over the setting in both
    // states tried.
    struct Case {
        const char* what;
        bool foreground;
        std::optional<bool> enabled;
        bool shows;
    };
    const Case cases[] = {
        {"background, setting absent", false, std::nullopt, true},
        {"background, setting on", false, true, true},
        {"background, setting off", false, false, false},
        {"foreground, setting on", true, true, false},
        {"foreground, setting absent", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        foreground = c.foreground;
        // The preferences outlive one pass of the loop, so an absent case has to remove the key.
        // Otherwise it would inherit the value that an earlier row wrote.
        if (c.enabled) prefs->setBool(QStringLiteral("notif_desktop_enabled"), *c.enabled);
        else prefs->remove(QStringLiteral("notif_desktop_enabled"));
        // The server's record grows across the cases, so each one measures the difference. Reusing
        // conv_1 does not disturb this, since a replacement is recorded as a call of its own.
        const qsizetype before = server.notifies.size();
        incoming(QStringLiteral("hello"), QStringLiteral("conv_1"), QStringLiteral("Ana"));
        EXPECT_EQ(server.notifies.size() - before, c.shows ? 1 : 0) << c.what;
    }
}

TEST_F(DesktopMessageNotificationTest, TheTitleFallsBackToTheApplicationAndThePreviewIsTheBody)
{
    // A null title triggers the fallback. The preview holds markup characters on purpose: the body
    // has to reach the server exactly as given, not escaped or stripped.
    incoming(QStringLiteral("[Image] <3 & more"), QStringLiteral("conv_1"), QString());
    ASSERT_EQ(server.notifies.size(), 1);
    EXPECT_EQ(server.notifies[0].summary, QStringLiteral("Halvorn"));
    EXPECT_EQ(server.notifies[0].body, QStringLiteral("[Image] <3 & more"));
    EXPECT_EQ(server.notifies[0].appName, QStringLiteral("Halvorn"));
    EXPECT_EQ(server.notifies[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("halvorn"));
    // Nothing in this test calls init(), so the flag can have been set only by showing the
    // message.
    EXPECT_TRUE(service->initialised()) << "the first notification sets the facility up";
}

TEST_F(DesktopMessageNotificationTest, OneNotificationPerConversationShowingTheNewestMessage)
{
    incoming(QStringLiteral("first"), QStringLiteral("conv_1"), QStringLiteral("Ana"));
    incoming(QStringLiteral("other"), QStringLiteral("conv_2"), QStringLiteral("Bo"));
    incoming(QStringLiteral("second"), QStringLiteral("conv_1"), QStringLiteral("Ana"));

    // The notifies list records calls, while shown holds what is on screen. Three calls leave two
    // entries because the third names the first one's id as the one it replaces.
    ASSERT_EQ(server.notifies.size(), 3);
    EXPECT_EQ(server.shown.size(), 2);
    EXPECT_EQ(server.notifies[2].replacesId, server.notifies[0].returnedId);
    EXPECT_EQ(server.notifies[2].body, QStringLiteral("second"));
}

TEST_F(DesktopMessageNotificationTest, CancelForClosesTheConversationsNotificationWhateverItShows)
{
    incoming(QStringLiteral("first"), QStringLiteral("conv_1"), QStringLiteral("Ana"));
    incoming(QStringLiteral("second"), QStringLiteral("conv_1"), QStringLiteral("Ana"));
    incoming(QStringLiteral("other"), QStringLiteral("conv_2"), QStringLiteral("Bo"));

    // The second message replaced the first under the same id, so a single close call with the id
    // returned for "first" removes the notification that now reads "second". The one for conv_2
    // stays.
    runTask(service->cancelFor(QStringLiteral("conv_1")));
    EXPECT_EQ(server.closeCalls, QList<uint>{server.notifies[0].returnedId});
    EXPECT_EQ(server.shown, QSet<uint>{server.notifies[2].returnedId});
    // A conversation that never had a notification causes no close call, so the count stays at
    // one.
    runTask(service->cancelFor(QStringLiteral("conv_never")));
    EXPECT_EQ(server.closeCalls.size(), 1);
}

TEST_F(DesktopMessageNotificationTest, AClickAnnouncesItsConversationUntilDisposed)
{
    runTask(service->init());
    QSignalSpy taps(service.get(), &DesktopMessageNotificationService::tapped);
    incoming(QStringLiteral("hello"), QStringLiteral("conv_1"), QStringLiteral("Ana"));
    incoming(QStringLiteral("hi"), QStringLiteral("conv_2"), QStringLiteral("Bo"));

    server.click(server.notifies[0].returnedId);
    // The click comes back as a signal over the bus, not as a direct call, so the test has to run
    // the event loop until it arrives.
    ASSERT_TRUE(spinUntil([&] { return taps.size() == 1; }));
    EXPECT_EQ(taps.first().first().toString(), QStringLiteral("conv_1"));

    service->dispose();
    server.click(server.notifies[1].returnedId);
    incoming(QStringLiteral("again"), QStringLiteral("conv_3"), QStringLiteral("Cy")); // a round trip after the click
    // The server sent the click before it answered the later message, and the bus keeps that
    // order. A click still being forwarded would therefore have been counted by now, and the total
    // would be 2.
    EXPECT_EQ(taps.size(), 1);
}

TEST_F(DesktopMessageNotificationTest, ABrokenServerOrPreferenceNeverFailsTheMessage)
{
    server.failing = true;
    EXPECT_NO_THROW(incoming(QStringLiteral("hello"), QStringLiteral("conv_1"), QStringLiteral("Ana")));
    EXPECT_NO_THROW(runTask(service->cancelFor(QStringLiteral("conv_1"))));

    server.failing = false;
    // A text stored under the key that is read as a boolean makes the read throw. The message is
    // then dropped without an error reaching the caller.
    prefs->setString(QStringLiteral("notif_desktop_enabled"), QStringLiteral("yes")); // a read that throws
    EXPECT_NO_THROW(incoming(QStringLiteral("hello"), QStringLiteral("conv_1"), QStringLiteral("Ana")));
    // Covers both attempts above: the one the failing server refused and the one whose preference
    // could not be read.
    EXPECT_TRUE(server.notifies.isEmpty());

    // Here the connection name was never opened and the preference store is null. The foreground
    // answer is false, so being in front is not what ends the call early.
    auto unbound = std::make_shared<DesktopMessageNotificationService>(
        std::make_shared<FreedesktopNotifier>([] { return QDBusConnection(QStringLiteral("alerts-none")); }),
        [] { return false; }, [] { return std::shared_ptr<PreferenceStore>(); });
    EXPECT_NO_THROW(runTask(unbound->showIncoming(QStringLiteral("x"), QStringLiteral("conv_1"), QString())));
}

TEST(DesktopMessageNotificationIds, AreFixedNonNegativeAndPerConversation)
{
    // The id has to be computed from the conversation id alone, with no per-run seed, so that
    // equal ids give equal numbers. The literal below pins the algorithm as well as the
    // repeatability.
    const int id = DesktopMessageNotificationService::toastIdFor(QStringLiteral("conv_1"));
    EXPECT_EQ(id, DesktopMessageNotificationService::toastIdFor(QStringLiteral("conv_1")));
    // FNV-1a of "conv_1" without the top bit: the same in every run of the program.
    EXPECT_EQ(id, 0x1D70FC3B);
    EXPECT_NE(id, DesktopMessageNotificationService::toastIdFor(QStringLiteral("conv_2")));
    // A hash whose top bit is set would turn negative as an int, so inputs of different length and
    // script check that the bit is cleared for them too.
    for (const QString& chat : {QString(), QStringLiteral("c"), QStringLiteral("对话"), QString(200, QLatin1Char('z'))})
        EXPECT_GE(DesktopMessageNotificationService::toastIdFor(chat), 0);
}

} // namespace
