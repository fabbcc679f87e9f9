// History transfer as Ada meets it in real windows under Xvfb: on her second device she opens
// the device picker (as the privacy page does), picks her first device and starts; the first
// device asks her and she allows; the rail's glyph shows the transfer and opens the monitor;
// a refused second attempt shows "Didn't finish" with Retry. With encryption off the picker
// warns and offers only online devices, and it will not start while a chat export runs. With
// HALVORN_SCREENS_DIR set the screens are saved.
#include "app/bindings/history_sync_bindings.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/api_client.h"
#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/sync_status_glyph.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "app/features/history_sync/presentation/history_sync_screens.h"
#include "app/features/history_sync/presentation/sync_history_desktop.h"
#include "app/features/history_sync/presentation/sync_monitor.h"
#include "app/core/widgets/shared/kit_progress_bar.h"
#include "app/features/chat/logic/chat_list/chat_list_state.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/e2e/two_clients_fixture.h"
#include "tests/support/run_task.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVBoxLayout>

using namespace testsupport;

namespace {

// Passed to both the launcher and the guard in SetUp; the two must use the same name, or the child
// would skip its tests.
const char* const kHistoryWindowChild = "HALVORN_HISTORY_SYNC_WINDOW_CHILD";
constexpr const char* kWindowAda = "+15551239101";

// Covers the rule behind the picker's rows without a window: with encryption off a device must be
// online to be chosen, with encryption on it must be registered.
TEST(HistorySyncDeviceRows, OnlineSelectableAndStatusText)
{
    // A fixed time is passed in, so the ages in the table are exact and the edge at five minutes
    // can be hit to the second.
    const int64_t now = 1'700'000'000'000;
    const auto device = [&](std::optional<int64_t> seenAgoMs, bool registered) {
        DeviceListItem d;
        d.deviceId = "dev-1";
        d.platform = "linux";
        // Without an age the last-seen time stays unset, which stands for a device that was never
        // seen.
        if (seenAgoMs) d.lastSeenAt = QDateTime::fromMSecsSinceEpoch(now - *seenAgoMs);
        d.encryptionRegistered = registered;
        return d;
    };
    // The first three fields are the input and the last three the expected row.
    struct Case {
        std::optional<int64_t> seenAgoMs;
        bool registered;
        bool encryptionOn;
        bool online;
        bool selectable;
        QString status;
    };
    const AppLocalizations& l = appL10n();
    // Seen 4:59 ago counts as online and 5:00 ago does not. The third row shows that registration
    // does not help while encryption is off; the last two show that with encryption on, being
    // online neither is needed nor is enough.
    const std::vector<Case> cases{
        {4 * 60'000 + 59'000, false, false, true, true, "Online"},
        {5 * 60'000, false, false, false, false, l.historySyncOfflineNeedOnline()},
        {std::nullopt, true, false, false, false, l.historySyncOfflineNeedOnline()},
        {60 * 60'000, true, true, false, true, l.historySyncE2eeRegistered()},
        {1'000, false, true, true, false, l.historySyncE2eeNotEnabled()},
    };
    for (const Case& c : cases) {
        const HistoryDeviceRow row = historyDeviceRow(device(c.seenAgoMs, c.registered), c.encryptionOn, now);
        EXPECT_EQ(row.online, c.online) << c.seenAgoMs.value_or(-1);
        EXPECT_EQ(row.selectable, c.selectable) << c.seenAgoMs.value_or(-1);
        EXPECT_EQ(row.status, c.status);
        // The platform "linux" is shown with a capital and followed by the device id.
        EXPECT_EQ(row.label, "Linux · dev-1");
    }
}

// Checks the monitor's naming rule and three cards: one running, one failed with a retry, and one
// failed archive task without.
TEST(HistorySyncTaskCard, NamesCountsAndRetry)
{
    const AppLocalizations& l = appL10n();
    ChatListState list;
    Chat titled;
    titled.id = "c-titled";
    titled.title = "Team";
    Chat direct;
    direct.id = "c-direct";
    direct.peer = ChatPeer{};
    // This chat has no title, so its name has to come from the peer's nickname.
    direct.peer->nickname = "Ben";
    list.items = {titled, direct};
    EXPECT_EQ(syncMonitorChatName("c-titled", list), "Team");
    EXPECT_EQ(syncMonitorChatName("c-direct", list), "Ben");
    EXPECT_EQ(syncMonitorChatName("0123456789", list), "Chat 456789") << "an unknown chat by its last six";
    EXPECT_EQ(syncMonitorChatName("abc", list), "Chat abc");

    // Being given a cancel function is what this activity has over the failed ones below; its card
    // must show a cancel button.
    SyncActivity running{.kind = SyncActivityKind::historySync, .status = SyncActivityStatus::running, .done = 40, .total = 120,
                         .chatId = "c-titled", .onCancel = [] {}};
    TaskCard card({running, "Team", std::nullopt, std::nullopt, {}});
    EXPECT_EQ(card.header(), l.syncStatusRunning());
    EXPECT_EQ(card.line(), "Syncing Team");
    EXPECT_EQ(card.countText(), "40 / 120 messages");
    EXPECT_TRUE(card.cancelButton());
    ASSERT_TRUE(card.bar());
    // 40 of 120 messages puts the bar at one third.
    EXPECT_DOUBLE_EQ(*card.bar()->fraction(), 40.0 / 120);

    SyncActivity timedOut{.kind = SyncActivityKind::historySync, .status = SyncActivityStatus::error};
    // An empty error text and a retry function: the card shows no reason, but its button is live.
    TaskCard failed({timedOut, std::nullopt, std::nullopt, QString(), [] {}});
    EXPECT_EQ(failed.header(), l.syncStatusError());
    EXPECT_TRUE(failed.errorText().isEmpty()) << "a time-out carries no text";
    EXPECT_FALSE(failed.retryButton()->disabledLook());

    SyncActivity exportFailed{.kind = SyncActivityKind::archiveExport, .status = SyncActivityStatus::error};
    // Here the reason is present and the retry function is missing, so the button stays but looks
    // disabled.
    TaskCard archive({exportFailed, std::nullopt, std::nullopt, QString("disk full"), {}});
    EXPECT_EQ(archive.errorText(), "disk full");
    EXPECT_TRUE(archive.retryButton()->disabledLook()) << "archive tasks have no retry";
}

TEST(HistorySyncWindowTest, RunsOnAPrivateXServer) { runOnPrivateXServer(kHistoryWindowChild, "HistorySyncWindowRoadTest.*"); }

// Searches the children of one window, not the window itself, so the two devices' windows are
// never mixed up. Without a name each child of the type is considered. The result is null when
// none is visible.
template <typename T> T* visibleIn(QWidget& window, const QString& name = {})
{
    for (T* w : window.findChildren<T*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

// Compares the whole label of visible buttons, so callers pass the localized text the user would
// see.
AppButton* buttonWithText(QWidget& window, const QString& text)
{
    for (AppButton* b : window.findChildren<AppButton*>())
        if (b->isVisible() && b->text() == text) return b;
    return nullptr;
}

class HistorySyncWindowRoadTest : public TwoClientsFixture {
protected:
    void SetUp() override
    {
        if (!onPrivateXServer(kHistoryWindowChild)) GTEST_SKIP() << "runs on the private X server only";
    }
    // A device's window: the rail at the left, as the shell places it.
    std::unique_ptr<QWidget> windowFor(Client& c, const QString& title)
    {
        // The caller owns the window and must also store its address in the matching member,
        // because the dialogs are placed by looking there.
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(title);
        w->resize(820, 600);
        auto* row = new QHBoxLayout(w.get());
        row->setContentsMargins(0, 0, 0, 0);
        // The rail belongs to the window and uses the client's scope, so the window has to go
        // before the client does.
        row->addWidget(new SideRail(*c.scope, {}, w.get()));
        row->addStretch(1);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    // Signs in a device with its own database and with the real screens bound. The window does not
    // exist yet at this point, so the address of the pointer is handed over and not its value.
    Client& device(const QString& id, QPointer<QWidget>* window)
    {
        std::vector<ProviderOverride> extra;
        extra.push_back(databaseInFolder(home.file(id)));
        // Reads the pointer each time a screen needs its parent, so a window set after sign-in is
        // found, and one already destroyed reads as null.
        for (ProviderOverride& o : historySyncScreenBindings([window]() -> QWidget* { return window->data(); }))
            extra.push_back(std::move(o));
        Client& c = signIn(kWindowAda, id, std::move(extra));
        for (ProviderSubscription& s : keepHistorySyncAttached(*c.scope)) c.keep.push_back(std::move(s));
        // The device tells the service its platform, as the program does once signed in (its own
        // registration would race the virtual clock here: the request's timeout runs on it).
        runTask(c.scope->read(deviceApiProvider)->registerDevice(std::nullopt));
        return c;
    }
    // Does nothing unless the folder is set. When it is, the virtual clock moves by the fade time
    // as well, so a run with pictures is a little further on in virtual time than one without.
    void saveScreen(QWidget& w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        clock.advance(SyncStatusGlyph::kFadeMs); // a status change has faded in
        // The condition never holds; 300 ms of event loop let the painting settle.
        spinUntil([] { return false; }, 300);
        // The window's own picture: the two devices' windows may overlap on the screen.
        w.grab().save(dir + "/" + name + ".png");
    }
    // Fills a group with an empty title and messages one millisecond apart, so their order is
    // definite. Padded ids such as "m0007" sort in the same order.
    void seed(Client& c, int count)
    {
        std::shared_ptr<AppDatabase> db = c.scope->read(appDatabaseProvider).requireValue();
        ChatsCompanion chat;
        chat.chatId = QString("c-tour-000001");
        chat.type = QString("group");
        chat.title = QString();
        chat.avatarUrl = QString();
        chat.cachedAt = 1;
        runTask(db->chats().insert(chat));
        for (int i = 0; i < count; ++i)
            runTask(db->messages().insert(MessagesCompanion::insert(QString("m%1").arg(i, 4, 10, QChar('0')), "c-tour-000001", "usr_x",
                                                                    1'600'000'000'000 + i, R"([{"kind":"text","text":"old"}])")));
    }
    // Clicks the glyph and waits for the monitor's body.
    SyncMonitorBody* openMonitor(QWidget& window)
    {
        // ASSERT macros cannot be used in a function that returns a value, hence the soft check
        // and the early return. Null also comes back when the body does not appear in time, so the
        // caller has to test the result.
        DesktopSyncStatusIcon* icon = visibleIn<DesktopSyncStatusIcon>(window);
        EXPECT_TRUE(icon);
        if (!icon) return nullptr;
        QTest::mouseClick(icon, Qt::LeftButton);
        SyncMonitorBody* body = nullptr;
        spinUntil([&] { return (body = visibleIn<SyncMonitorBody>(window)) != nullptr; });
        return body;
    }
    // One second at a time with the event loop run in between, so timers that fall due on the way
    // are handled in order instead of all at once.
    void passSeconds(int64_t seconds)
    {
        for (int64_t i = 0; i < seconds; ++i) {
            clock.advance(1'000);
            processEvents();
        }
    }

    // The bindings made in device() hold the addresses of these two, which is why they are members
    // and not locals of a test. Until a test stores its window here they read as null.
    QPointer<QWidget> firstWindow;
    QPointer<QWidget> secondWindow;
};

// Follows one transfer from choice to completion, then a refusal and a retry. The monitor stays
// open throughout and its card is fetched anew for each check, since it changes with the activity.
TEST_F(HistorySyncWindowRoadTest, PickAllowWatchAndRetry)
{
    Client& first = device("dev-a", &firstWindow);
    clock.advance(61'000); // one code a minute
    Client& second = device("dev-b", &secondWindow);
    // The first device has to be on the realtime link before it is asked anything.
    ASSERT_TRUE(spinUntil([&] { return first.connected(); }));
    seed(first, 120);
    std::unique_ptr<QWidget> a = windowFor(first, "Ada — first device");
    std::unique_ptr<QWidget> b = windowFor(second, "Ada — second device");
    // Set before the request starts, so the question on the first device finds its window.
    firstWindow = a.get();
    secondWindow = b.get();
    EXPECT_FALSE(visibleIn<DesktopSyncStatusIcon>(*b)) << "no glyph while nothing runs";

    // The picker, opened as the privacy page opens it.
    fireAndForget("test.picker", openSyncHistoryDesktop(*second.scope, b.get()));
    SyncHistoryDesktop* picker = nullptr;
    // The picker appears before its list is loaded, so the wait covers the row as well, and its
    // being visible, since a hidden row could not be clicked.
    ASSERT_TRUE(spinUntil([&] {
        return (picker = visibleIn<SyncHistoryDesktop>(*b)) && picker->rowOf("dev-a") && picker->rowOf("dev-a")->isVisible();
    }, 30'000));
    EXPECT_TRUE(picker->encryptionOn());
    EXPECT_FALSE(visibleIn<PlaintextSyncNotice>(*b)) << "encryption is on";
    EXPECT_EQ(picker->rowOf("dev-a")->findChild<QLabel*>("history-device-status")->text(), appL10n().historySyncE2eeRegistered());
    EXPECT_FALSE(picker->rowOf("dev-b")) << "this device is not offered";
    EXPECT_TRUE(picker->startButton()->disabledLook()) << "nothing chosen yet";
    QTest::mouseClick(picker->rowOf("dev-a"), Qt::LeftButton);
    EXPECT_EQ(picker->selected(), "dev-a");
    // The same button looked disabled before the click, so it is the choice of a device that
    // enables it.
    EXPECT_FALSE(picker->startButton()->disabledLook());
    saveScreen(*b, "history-sync-picker");
    QTest::mouseClick(picker->startButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !visibleIn<SyncHistoryDesktop>(*b); })) << "starting closes the picker";

    // Waiting: the glyph turns and the monitor says so.
    ASSERT_TRUE(spinUntil([&] { return visibleIn<DesktopSyncStatusIcon>(*b) != nullptr; }));
    DesktopSyncStatusIcon* icon = visibleIn<DesktopSyncStatusIcon>(*b);
    EXPECT_EQ(icon->size(), QSize(40, 40));
    EXPECT_EQ(icon->glyph()->size(), QSize(22, 22));
    EXPECT_EQ(icon->toolTip(), appL10n().syncMonitorTitle());
    EXPECT_TRUE(icon->glyph()->spinning());
    saveScreen(*b, "history-sync-rail-glyph");
    // Opened while the first device has not answered yet, so the card must show the waiting state.
    SyncMonitorBody* monitor = openMonitor(*b);
    ASSERT_TRUE(monitor && monitor->card());
    EXPECT_EQ(monitor->card()->header(), appL10n().syncStatusWaiting());

    // The first device asks Ada, naming the second; she allows.
    AppDialogFrame* question = nullptr;
    // Looked up by object name, so another dialog in the same window would not be taken for the
    // question.
    ASSERT_TRUE(spinUntil([&] { return (question = visibleIn<AppDialogFrame>(*a, "history-sync-consent")) != nullptr; }, 30'000));
    bool named = false;
    // The question must name the asking device; its label ends in the device id, in the same form
    // the picker's rows use.
    for (QLabel* label : question->findChildren<QLabel*>()) named = named || label->text().contains(" · dev-b");
    EXPECT_TRUE(named);
    saveScreen(*a, "history-sync-question");
    saveScreen(*b, "history-sync-monitor-running");
    QTest::mouseClick(buttonWithText(*a, appL10n().historySyncConsentAllow()), Qt::LeftButton);

    ASSERT_TRUE(spinUntil([&] { return second.scope->read(historySyncControllerProvider).status == HistorySyncStatus::done; }, 60'000));
    // Checked apart from the status: each of the 120 seeded messages has to be stored on the
    // second device.
    ASSERT_TRUE(spinUntil([&] { return second.stored("c-tour-000001").size() == 120; }));
    ASSERT_TRUE(spinUntil([&] { return monitor->card() && monitor->card()->header() == appL10n().syncStatusDone(); }));
    // The card is seen as done first and then left to expire on the virtual clock. In the other
    // order the finished state could be gone before it was checked.
    passSeconds(2);
    ASSERT_TRUE(spinUntil([&] { return visibleIn<QWidget>(*b, "sync-monitor-empty") != nullptr; })) << "Sync complete";
    EXPECT_FALSE(visibleIn<DesktopSyncStatusIcon>(*b)) << "the glyph goes with the activity";

    // A second attempt the first device refuses: "Didn't finish", its reason, and Retry.
    runTask(second.scope->read(historySyncControllerProvider.notifier)->beginRequest("dev-b", "dev-a"));
    // The first question was answered and has gone, so the pointer is filled again with the new
    // dialog.
    ASSERT_TRUE(spinUntil([&] { return (question = visibleIn<AppDialogFrame>(*a, "history-sync-consent")) != nullptr; }, 30'000));
    QTest::mouseClick(buttonWithText(*a, appL10n().historySyncConsentDecline()), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return monitor->card() && monitor->card()->header() == appL10n().syncStatusError(); }, 30'000));
    EXPECT_EQ(monitor->card()->errorText(), kHistoryDeclinedText);
    ASSERT_TRUE(monitor->card()->retryButton());
    EXPECT_FALSE(monitor->card()->retryButton()->disabledLook());
    saveScreen(*b, "history-sync-monitor-failed");
    QTest::mouseClick(monitor->card()->retryButton(), Qt::LeftButton);
    // The state was error just before, so reaching requested again shows that the click on Retry
    // started a new request.
    ASSERT_TRUE(spinUntil([&] { return second.scope->read(historySyncControllerProvider).status == HistorySyncStatus::requested; }));
    ASSERT_TRUE(spinUntil([&] { return visibleIn<AppDialogFrame>(*a, "history-sync-consent") != nullptr; }, 30'000))
        << "retry asks the same device";
    // Declined once more, so the test does not end with a question open and a request waiting.
    QTest::mouseClick(buttonWithText(*a, appL10n().historySyncConsentDecline()), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return second.scope->read(historySyncControllerProvider).status == HistorySyncStatus::error; }));
}

// Two separate rules of the picker: what it offers with encryption off, and that its start button
// is blocked while an export runs and freed afterwards.
TEST_F(HistorySyncWindowRoadTest, ThePickerWithoutEncryptionAndWhileAnExportRuns)
{
    Client& first = device("dev-a", &firstWindow);
    clock.advance(61'000); // one code a minute
    Client& second = device("dev-b", &secondWindow);
    ASSERT_TRUE(spinUntil([&] { return first.connected(); }));
    // A tablet of Ada's that was last seen six minutes ago.
    runTask(first.api()->post("/devices", Json{{"device_id", "dev-tablet"}, {"platform", "android"}}));
    // Six minutes is past the five-minute edge, so the tablet counts as offline. The first device
    // is linked and keeps answering as the seconds pass, so it stays online.
    passSeconds(6 * 60);
    runTask(second.scope->read(e2eePolicyProvider)->setEnabled(false));
    std::unique_ptr<QWidget> b = windowFor(second, "Ada — second device");
    secondWindow = b.get();

    fireAndForget("test.picker", openSyncHistoryDesktop(*second.scope, b.get()));
    SyncHistoryDesktop* picker = nullptr;
    // A list built again is shown by the layout on the next turn: its tablet row is read once shown.
    ASSERT_TRUE(spinUntil([&] {
        return (picker = visibleIn<SyncHistoryDesktop>(*b)) && picker->rowOf("dev-tablet") && picker->rowOf("dev-tablet")->isVisible();
    }, 30'000));
    EXPECT_FALSE(picker->encryptionOn());
    EXPECT_TRUE(visibleIn<PlaintextSyncNotice>(*b)) << "the amber notice";
    // Reads a label of a row by its object name; the row has to exist, which the wait above has
    // made sure of for the tablet.
    const auto text = [&](const QString& device, const char* label) {
        return picker->rowOf(device)->findChild<QLabel*>(label)->text();
    };
    EXPECT_EQ(text("dev-a", "history-device-label"), "Linux · dev-a");
    EXPECT_EQ(text("dev-a", "history-device-status"), "Online");
    EXPECT_EQ(text("dev-tablet", "history-device-label"), "Android · dev-tablet");
    EXPECT_EQ(text("dev-tablet", "history-device-status"), appL10n().historySyncOfflineNeedOnline());
    // The offline device is clicked first, while nothing is selected, so an empty selection shows
    // that the click had no effect.
    QTest::mouseClick(picker->rowOf("dev-tablet"), Qt::LeftButton);
    EXPECT_FALSE(picker->selected()) << "an offline device cannot be chosen";
    QTest::mouseClick(picker->rowOf("dev-a"), Qt::LeftButton);
    EXPECT_EQ(picker->selected(), "dev-a");
    EXPECT_FALSE(picker->startButton()->disabledLook());
    saveScreen(*b, "history-sync-picker-plaintext");

    // An export of a chat whose picture comes from a server that does not answer yet.
    QTcpServer silent;
    // The system picks a free port, which is then written into the picture's URL. The server
    // accepts the connection but says nothing, which holds the export in its running phase for as
    // long as the test needs.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::shared_ptr<AppDatabase> db = second.scope->read(appDatabaseProvider).requireValue();
    ChatsCompanion chat;
    chat.chatId = QString("c-trip");
    chat.type = QString("group");
    chat.title = QString("Trip");
    chat.avatarUrl = QString();
    chat.cachedAt = 1;
    runTask(db->chats().insert(chat));
    const QString picture = QString("http://127.0.0.1:%1/p.png").arg(silent.serverPort());
    runTask(db->messages().insert(MessagesCompanion::insert(
        "m-pic", "c-trip", "usr_x", 1'600'000'000'000,
        QString(R"([{"kind":"image","url":"%1","name":"p.png"}])").arg(picture))));
    std::vector<ArchiveChatSource> sources{{"c-trip", "group", "Trip", "", "Chat history with Trip",
                                            [](const QList<Message>&, const QHash<QString, QStringList>&) {
                                                return ArchiveMarkdownDoc{"trip.md", "Trip"};
                                            }}};
    // Not awaited: the export cannot finish before the server answers, and that happens further
    // down in this same test.
    fireAndForget("test.export", second.scope->read(chatArchiveExportControllerProvider.notifier)->start(sources, 1));
    // A pending connection proves that the export has reached the picture, so the checks below see
    // it in the middle of its work.
    ASSERT_TRUE(spinUntil([&] { return silent.hasPendingConnections(); }, 30'000)) << "the export fetches the picture";
    EXPECT_EQ(second.scope->read(chatArchiveExportControllerProvider).phase, ArchiveTaskPhase::running);
    EXPECT_TRUE(picker->startButton()->disabledLook()) << "no start while the export runs";
    // The device is still selected, so the running export is what blocks the start. The click must
    // leave the request state idle.
    QTest::mouseClick(picker->startButton(), Qt::LeftButton);
    EXPECT_EQ(second.scope->read(historySyncControllerProvider).status, HistorySyncStatus::idle);

    // The server answers now that the picture is gone; the export goes on without it.
    const auto notFound = [&silent] {
        // Takes every connection that is waiting, since one signal may stand for several. The
        // length of zero tells the client that the answer is complete although the socket stays
        // open.
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    };
    QObject::connect(&silent, &QTcpServer::newConnection, notFound);
    // The first connection came in before the signal was connected, so it has to be served by
    // hand; later ones, such as a repeated fetch, come through the signal.
    notFound();
    // Gives the export up to 120 virtual seconds for whatever it still waits on and stops as soon
    // as it leaves the running phase. The check after the loop catches the case where it never
    // does.
    for (int s = 0; s < 120 && second.scope->read(chatArchiveExportControllerProvider).phase == ArchiveTaskPhase::running; ++s)
        passSeconds(1);
    EXPECT_NE(second.scope->read(chatArchiveExportControllerProvider).phase, ArchiveTaskPhase::running);
    // The picker was open the whole time, so its button has to follow the export's state without
    // being opened again.
    ASSERT_TRUE(spinUntil([&] { return !picker->startButton()->disabledLook(); })) << "free again once it ended";
}

} // namespace
