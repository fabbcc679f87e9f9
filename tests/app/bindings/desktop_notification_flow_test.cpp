// Desktop notifications end to end: a message the hub lets alert, in the background, reaches a
// notification server the test owns on a private session bus; its recall closes it; a click
// raises the window through the runner and opens the conversation through the router. In the
// foreground the message plays its tone through a recording player instead.
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/shell/tolvek_app.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "app/features/desktop/notifications/notification_sound_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "platform/prefs/preference_store.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QUrl>

using namespace testsupport;

namespace {

// Runs a signed-in account against a private session bus, a notification server, a window channel
// and a tone log, and checks how an incoming message makes itself known. SetUp wires these in as
// provider overrides, ends the replay window and loads the conversation list; receive() then
// injects messages from alice. The tests switch foreground to choose between notification and
// tone, and spin the event loop until an effect shows, because frames are handled asynchronously.
// Where silence is expected, they wait for another effect of the same message, such as its storage
// or the vibration, before checking.
Task<MethodReply> answerNull()
{
    co_return MethodResult::success();
}

// What the tone player was asked, in order: "new", "stop", "play <asset>".
class RecordingPlayer final : public MediaPlayer {
public:
    // Logging the construction lets a test see whether a player was reused: a log without "new"
    // since the last clear means no other player was made.
    explicit RecordingPlayer(std::shared_ptr<QStringList> log) : log_(std::move(log)) { *log_ << "new"; }
    void setMuted(bool) override {}
    // The source is only remembered here and appears in the log with the next play(), so
    // qrc:/sounds/knock.wav followed by play() gives the single entry "play
    // qrc:/sounds/knock.wav".
    void setSource(const QUrl& url) override { source_ = url.toString(); }
    void play() override { *log_ << "play " + source_; }
    void stop() override { *log_ << "stop"; }
    qint64 duration() const override { return 0; }

private:
    // Shared with the fixture, so the entries stay readable whatever the lifetime of the player.
    std::shared_ptr<QStringList> log_;
    QString source_;
};

class DesktopNotificationFlowTest : public RootScopeFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a missing bus or an unregistered server.
        ASSERT_TRUE(dbus.running()) << "dbus-daemon did not start";
        ASSERT_TRUE(server.registered());
        // The program talks through the app end of the link, and the handler on the runner end
        // records each window method by name and answers with an empty success.
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([this](MethodCall call) {
            windowCalls.append(call.method);
            return answerNull();
        });
        // The empty title forces the peer's nickname to be used as the name. Its space and
        // ampersand also exercise the escaping in the route, and the agent type has to come out as
        // agent=true.
        const Json conv = {{"id", "c-ab"},
                           {"type", "direct"},
                           {"title", ""},
                           {"peer", {{"id", "u-alice"}, {"nickname", "Alice & Co"}, {"type", "agent"}}}};
        fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({conv})}, {"next_before", nullptr}}));
        fake.rest("GET", "/conversations/c-ab").reply(FakeResponse::ok({{"conversation", conv}}));
        // The overrides are handed to signIn, so they have to be complete before it. The
        // foreground and haptic lambdas refer to fixture members, which lets a test flip
        // foreground between two messages.
        std::vector<ProviderOverride> overrides = {
            desktopNotifierProvider.overrideWithValue(std::make_shared<FreedesktopNotifier>([this] { return client; })),
            desktopAppForegroundProvider.overrideWithValue(
                DesktopMessageNotificationService::Foreground([this] { return foreground; })),
            notificationHapticProvider.overrideWithValue(NotificationSoundService::Haptic([this] { ++haptics; }))};
        if (!realTonePlayer)
            overrides.push_back(notificationTonePlayerProvider.overrideWithValue(
                NotificationSoundService::PlayerFactory([log = player] { return std::make_unique<RecordingPlayer>(log); })));
        bob = &signIn("u-bob", "d-b1", false, std::move(overrides));
        // Messages of the replay after a connect never alert.
        bob->ws->send(frames::envelope("replay.done"));
        // Without this wait the first message of a test could still fall into the replay window
        // and raise no alert.
        ASSERT_TRUE(spinUntil([&] { return !bob->scope->read(wsProvider.notifier)->inReplayWindow(); }));
        // The notification's title and the route's name and peer are expected from this list
        // entry, so it must be loaded before a message arrives.
        bob->scope->read(chatListProvider.notifier)->load();
        ASSERT_TRUE(spinUntil([&] { return bob->scope->read(chatListProvider).itemsById.contains("c-ab"); }));
    }
    void TearDown() override
    {
        // The window is built on bob's scope and goes first. The event rounds then let its pending
        // work finish, and the messenger is cleared last because it points into the link member.
        root.reset();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        setRunnerMessenger(nullptr);
    }

    // Reads the conversation's page through the repository and also answers false while there is
    // no repository, so it can be polled with spinUntil.
    bool stored(const QString& id)
    {
        auto repo = bob->scope->read(chatMessageRepositoryProvider);
        if (!repo) return false;
        for (const Message& m : runTask(repo->loadPage("c-ab")))
            if (m.id == id) return true;
        return false;
    }
    void receive(const std::string& id, const std::string& text)
    {
        Json frame = frames::envelope("message.send", {{"message_id", id},
                                                       {"message_mode", "normal"},
                                                       {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}});
        // The conversation's id and type sit on the envelope, beside the payload and not inside
        // it.
        frame["chat_id"] = "c-ab";
        frame["chat_type"] = "direct";
        relay(alice, frame, *bob);
    }

    bool realTonePlayer = false; // the program's own player factory instead of the recording one
    // Members are built in order of declaration and destroyed in reverse, so the bus must stand
    // above the server and the client connection that use it.
    PrivateSessionBus dbus;
    FakeNotificationServer server{dbus.connect(QStringLiteral("flow-server"))};
    QDBusConnection client = dbus.connect(QStringLiteral("flow-client"));
    ChannelLink link;
    QStringList windowCalls;
    bool foreground = false;
    std::shared_ptr<QStringList> player = std::make_shared<QStringList>();
    int haptics = 0;
    AppAccount* bob = nullptr;
    // Never signed in here; it only serves as the sending side for relay().
    AppAccount alice{"u-alice", "d-a1"};
    std::unique_ptr<TolvekApp> root;
};

TEST_F(DesktopNotificationFlowTest, AMessageInTheBackgroundNotifiesAndItsRecallClosesTheNotification)
{
    foreground = true;
    receive("msg-0", "while you look");
    // Waiting for the preview shows that msg-0 was processed while foreground was still true.
    // Switching earlier could let it count as a background message.
    ASSERT_TRUE(spinUntil([&] {
        return bob->scope->read(chatListProvider).itemsById.value("c-ab").lastMessagePreview == "while you look";
    }));
    foreground = false;
    receive("msg-1", "hello <there>");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 1; }));
    EXPECT_EQ(server.notifies[0].summary, QStringLiteral("Alice & Co")) << "a direct conversation without a title";
    EXPECT_EQ(server.notifies[0].body, QStringLiteral("hello <there>"));

    receive("msg-2", "second");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 2; }));
    // The second call passes the id the server returned for the first, so two notify calls leave
    // one notification on show.
    EXPECT_EQ(server.notifies[1].replacesId, server.notifies[0].returnedId) << "one per conversation";
    EXPECT_EQ(server.shown.size(), 1);

    Json recall = frames::envelope("message.recall", {{"target_message_id", "msg-1"}});
    recall["chat_id"] = "c-ab";
    recall["trace_id"] = "tr-msg-1";
    relay(alice, recall, *bob);
    ASSERT_TRUE(spinUntil([&] { return server.closeCalls.size() == 1; }));
    EXPECT_TRUE(server.shown.isEmpty()) << "it showed another message of the conversation, and still goes";
    EXPECT_EQ(server.notifies.size(), 2) << "the first message alerted nothing while the window was active";
}

TEST_F(DesktopNotificationFlowTest, AClickRaisesTheWindowAndOpensTheConversation)
{
    root = std::make_unique<TolvekApp>(*bob->scope, RoutePages(), [] { return Brightness::light; });
    // At this width the conversation opens as a route of its own; the resize to 1000 further down
    // switches to the two-pane layout.
    root->resize(600, 400);
    receive("msg-1", "hello");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 1; }));

    server.click(server.notifies[0].returnedId);
    ASSERT_TRUE(spinUntil([&] { return root->router().path() == QStringLiteral("/chat/c-ab"); }));
    EXPECT_EQ(windowCalls.count(QStringLiteral("showMainWindow")), 1) << "raised before the route opens";
    const RouteState& state = root->router().current().state;
    // The ampersand has to be escaped as %26, or the name parameter would end after "Alice ".
    EXPECT_EQ(state.location, QStringLiteral("/chat/c-ab?name=Alice%20%26%20Co&agent=true&group=false&peerId=u-alice"));

    // A conversation that left the list still opens, with an empty name and no peer.
    root->router().go(QStringLiteral("/chat"));
    auto service = bob->scope->read(desktopMessageNotificationProvider);
    // The signal is emitted directly because the server holds no notification for this
    // conversation that could be clicked.
    emit service->tapped(QStringLiteral("c-gone"));
    ASSERT_TRUE(spinUntil([&] { return root->router().path() == QStringLiteral("/chat/c-gone"); }));
    EXPECT_EQ(root->router().current().state.location, QStringLiteral("/chat/c-gone?name=&agent=false&group=false"));

    // In a wide window the conversation becomes the right pane's selection on "/chat".
    root->resize(1000, 600);
    // Starting from another page shows that the tap itself leads back to "/chat", besides setting
    // the selection.
    root->router().go(QStringLiteral("/contacts"));
    emit service->tapped(QStringLiteral("c-ab"));
    ASSERT_TRUE(spinUntil([&] { return bob->scope->read(selectedChatProvider).has_value(); }));
    EXPECT_EQ(root->router().path(), QStringLiteral("/chat"));
    EXPECT_EQ(bob->scope->read(selectedChatProvider)->sessionId, QStringLiteral("c-ab"));
    EXPECT_EQ(bob->scope->read(selectedChatProvider)->name, QStringLiteral("Alice & Co"));
    // One click through the server and two emitted taps, each raising the window once, make three.
    EXPECT_EQ(windowCalls.count(QStringLiteral("showMainWindow")), 3);
}

} // namespace

namespace {

// The expected entry for the default tone, which also stands in for an absent, empty or unknown
// preference.
const QString kKnock = QStringLiteral("play qrc:/sounds/knock.wav");

TEST_F(DesktopNotificationFlowTest, InTheForegroundTheStoredToneSounds)
{
    foreground = true;
    std::shared_ptr<PreferenceStore> prefs = bob->prefs;
    // An absent tone removes the preference instead of writing an empty one, and an empty played
    // means that no tone is expected.
    struct Case {
        std::optional<QString> tone;
        QString played;
    };
    const Case cases[] = {
        {std::nullopt, kKnock},
        {QString(), kKnock},
        {QStringLiteral("bell"), kKnock},
        {QStringLiteral("wood_chime"), QStringLiteral("play qrc:/sounds/wood_chime.wav")},
        {QStringLiteral("system"), QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.tone) prefs->setString(NotificationToneNotifier::kKey, *c.tone);
        else prefs->remove(NotificationToneNotifier::kKey);
        player->clear();
        // Vibration comes with every case, the silent system tone included, so its count tells
        // when the message has been dealt with. It is compared with the value before the message
        // because it runs on across the cases.
        const int hapticsBefore = haptics;
        receive("t-" + std::to_string(++n), "tone");
        ASSERT_TRUE(spinUntil([&] { return haptics == hapticsBefore + 1; })) << c.tone.value_or("<absent>").toStdString();
        // Keeps just the play entries, since "new" and "stop" may stand in the log as well.
        const QStringList plays = player->filter(QStringLiteral("play "));
        EXPECT_EQ(plays, c.played.isEmpty() ? QStringList() : QStringList{c.played}) << c.tone.value_or("<absent>").toStdString();
    }
    EXPECT_TRUE(server.notifies.isEmpty()) << "the tone, not the notification";
    // The player was made once, at the first tone, and is stopped before every tone.
    prefs->remove(NotificationToneNotifier::kKey);
    player->clear();
    // Both messages are sent without waiting in between, so the log must show a stop before the
    // second tone as well as before the first.
    receive("quick-1", "one");
    receive("quick-2", "two");
    ASSERT_TRUE(spinUntil([&] { return player->count(kKnock) == 2; }));
    EXPECT_EQ(*player, (QStringList{"stop", kKnock, "stop", kKnock}));
}

TEST_F(DesktopNotificationFlowTest, NoToneInTheBackgroundInTheOpenConversationOrWithBothOff)
{
    std::shared_ptr<PreferenceStore> prefs = bob->prefs;
    receive("bg-1", "background");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 1; }));
    EXPECT_TRUE(player->isEmpty());
    EXPECT_EQ(haptics, 0);

    foreground = true;
    prefs->setBool(NotificationSoundService::kSoundKey, false);
    receive("off-1", "sound off");
    ASSERT_TRUE(spinUntil([&] { return haptics == 1; })) << "vibration absent counts as on";
    EXPECT_TRUE(player->isEmpty());
    prefs->setBool(NotificationSoundService::kVibrateKey, false);
    receive("off-2", "both off");
    // With sound and vibration both off the message leaves no audible trace, so its storage marks
    // the moment from which silence can be checked.
    ASSERT_TRUE(spinUntil([&] { return stored("off-2"); }));
    processEvents(10);
    EXPECT_EQ(haptics, 1);
    EXPECT_TRUE(player->isEmpty());

    // The settings' preview plays whatever the window and the preferences say.
    foreground = false;
    bob->scope->read(notificationSoundProvider)->previewTone(NotificationTone::glass);
    // Checked without spinning, so the preview has to reach the player within the call itself.
    EXPECT_EQ(player->filter(QStringLiteral("play ")), QStringList{"play qrc:/sounds/glass.wav"});
    player->clear();

    // The open conversation gets no tone; once it is closed, its next message does.
    foreground = true;
    // Removing the key turns sound back on, as absent counts as on. Vibration stays off, so from
    // here the player's log is the signal to watch.
    prefs->remove(NotificationSoundService::kSoundKey);
    bob->scope->read(activeChatProvider.notifier)->setState(QStringLiteral("c-ab"));
    receive("open-1", "open");
    ASSERT_TRUE(spinUntil([&] { return stored("open-1"); }));
    processEvents(10);
    EXPECT_TRUE(player->isEmpty());
    bob->scope->read(activeChatProvider.notifier)->setState(std::nullopt);
    // Above the read mark the open conversation left.
    clock.advance(1'000);
    receive("open-2", "closed again");
    ASSERT_TRUE(spinUntil([&] { return !player->isEmpty(); }));
    // Gives a late second tone time to appear, so that the next line proves exactly one play, for
    // open-2 and not for open-1.
    processEvents(10);
    EXPECT_EQ(player->filter(QStringLiteral("play ")), QStringList{kKnock});
}

// A machine without the back end's GStreamer plugins: the program's own tone player makes no
// Qt Multimedia player (which would abort inside its pipeline); the message is handled as ever.
class ToneWithoutAudioBackendTest : public DesktopNotificationFlowTest {
protected:
    // The constructor runs before SetUp, which is where realTonePlayer decides whether the
    // recording player is installed.
    ToneWithoutAudioBackendTest()
    {
        realTonePlayer = true;
        audioBackendAvailable() = [] { return false; };
    }
    // Runs after TearDown, so the replaced check stays in force until the window and its events
    // are gone.
    ~ToneWithoutAudioBackendTest() override { audioBackendAvailable() = previous; }
    // The initializer runs before the constructor's body, so this holds the check as it was before
    // the body replaces it.
    AudioBackendCheck previous = audioBackendAvailable();
};

TEST_F(ToneWithoutAudioBackendTest, AnIncomingMessageInTheForegroundStaysSilentAndIsStored)
{
    foreground = true;
    receive("nb-1", "no back end");
    // The vibration shows that the alert path ran to its end although no player could be made.
    ASSERT_TRUE(spinUntil([&] { return haptics == 1 && stored("nb-1"); }));
    bob->scope->read(notificationSoundProvider)->previewTone(NotificationTone::glass);
    // The count covers both the incoming message and the preview above, so neither may start a
    // tone.
    EXPECT_EQ(bob->scope->read(notificationSoundProvider)->tonesStarted(), 0);
}

TEST(NotificationToneAssetsTest, EveryOfferedToneIsBundled)
{
    for (NotificationTone tone : {NotificationTone::knock, NotificationTone::woodChime, NotificationTone::glass,
                                  NotificationTone::echo, NotificationTone::warmBell}) {
        const QString asset = *NotificationSoundService::assetPath(tone);
        // QFile wants the resource form of the path: qrc:/sounds/glass.wav has the path
        // /sounds/glass.wav and becomes :/sounds/glass.wav.
        QFile file(QStringLiteral(":") + QUrl(asset).path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << asset.toStdString();
        // A WAV file begins with the letters RIFF, so an empty file or one of another format under
        // the right name fails here.
        EXPECT_TRUE(file.read(12).startsWith("RIFF")) << asset.toStdString();
    }
    // The system tone has no asset path, which is why it is left out of the loop that dereferences
    // the result.
    EXPECT_FALSE(NotificationSoundService::assetPath(NotificationTone::system));
}

} // namespace
