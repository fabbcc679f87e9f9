// The devices-and-privacy page as a new user meets it, in the program's own window against the
// local service: the encryption switch with every outcome (keys refused, keys too slow, keys
// published, turned off, refused off), the explainer, exporting two chats and revealing the
// archive, the busy rule, a conversation row's "Export chats", and restoring: the blocked
// archives, a cancelled run, an archive restored into a database emptied of those chats, and
// one restored into a fresh database of the account with nothing else to refill it.
// With HALVORN_SCREENS_DIR set the pages are saved there.
#include "tests/app/root/program_fixture.h"

#include "platform/async/fire_and_forget.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/db/app_database.h"
#include "app/core/db/app_database_wait.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/zip/zip_reader.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/encrypted_sample_bubble.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat_archive/logic/chat_archive_controller.h"
#include "app/features/chat_archive/presentation/archive_export_desktop.h"
#include "app/features/chat_archive/presentation/archive_import_desktop.h"
#include "app/features/chat_archive/presentation/archive_notices.h"
#include "app/features/chat_archive/presentation/archive_pick_list.h"
#include "app/features/privacy/presentation/e2ee_help_view.h"
#include "app/features/privacy/presentation/privacy_settings_page.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "platform/widgets/modal_route.h"
#include "tests/support/fake_service/archive_fixtures.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <vector>

using namespace testsupport;

namespace {

// The import page's action button each time the page shows a new one: what the page showed
// in between stays seen even when a fast worker has finished before the tap returned.
class ShownImportActions final : public QObject {
public:
    struct Shown {
        QString text;
        bool loading = false;
        bool previewing = false;
    };
    explicit ShownImportActions(ArchiveImportDesktop* page) : page_(page) { qApp->installEventFilter(this); }
    ~ShownImportActions() override { qApp->removeEventFilter(this); }
    std::vector<Shown> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == page_->primaryButton())
            shown.push_back({page_->primaryButton()->text(), page_->primaryButton()->loading(), page_->previewing()});
        return false;
    }

private:
    ArchiveImportDesktop* page_;
};

TEST(PrivacyProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("PrivacyProgramTest");
}

class PrivacyProgramTest : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        // The exported-at line is read in local time.
        qputenv("TZ", "UTC");
        tzset();
        revealed.clear();
        archiveFileRevealer() = [this](const QString& path) { return revealed << path, true; };
        archiveFilePicker() = [this](QWidget*, const QString& start) {
            pickStarts << start;
            return pickAnswers.isEmpty() ? QString() : pickAnswers.takeFirst();
        };
    }

    void startSignedIn(LocalServiceOptions options = {.demo = true})
    {
        service = std::make_unique<LocalChatService>(fake, options);
        startProgram();
        signIn(kDemoPhoneA);
    }
    template <typename W> W* top() const
    {
        ModalRoute* route = ModalRoute::topOf(&window());
        if (!route) return nullptr;
        for (W* w : window().findChildren<W*>())
            if (w->isVisible() && ModalRoute::topOf(&window()) == route && w->window() == window().window()) {
                // The newest one on show: the one of the top sheet.
                QWidget* p = w;
                while (p && !qobject_cast<DesktopModalSheet*>(p)) p = p->parentWidget();
                if (p && DesktopModalSheet::openIn(&window()).value(DesktopModalSheet::openIn(&window()).size() - 1) == p) return w;
            }
        return nullptr;
    }
    // Lets virtual time run on, frame by frame.
    void pass(int64_t virtualMs)
    {
        for (int64_t t = 0; t < virtualMs; t += 16) {
            clock.advance(16);
            QApplication::processEvents();
        }
    }
    int sheets() const { return int(DesktopModalSheet::openIn(&window()).size()); }
    // The settings door as the keyboard opens it.
    // Ctrl+, opens the settings window; its "Devices & privacy" row shows the page.
    PrivacySettingsPage* openPrivacy()
    {
        if (!DesktopSettingsWindow::openIn(&window())) QTest::keyClick(&root(), Qt::Key_Comma, Qt::ControlModifier);
        DesktopSettingsWindow* settings = nullptr;
        if (!settleUntil([&] { return (settings = DesktopSettingsWindow::openIn(&window())) != nullptr; })) return nullptr;
        SettingsSidebarRow* row = settings->sidebar()->row(settingsSectionTitle(SettingsSection::privacySecurity));
        if (!row) return nullptr;
        tap(row->ink());
        PrivacySettingsPage* page = nullptr;
        settleUntil([&] { return (page = visible<PrivacySettingsPage>()) != nullptr; });
        return page;
    }
    void tap(QWidget* w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    void tapRow(PanelActionRow* row) { tap(reinterpret_cast<QWidget*>(row->ink())); }
    QString snack() const { return testsupport::shownSnack(window()); }
    AppSnackType snackType() const
    {
        const AppSnackBar* bar = testsupport::shownSnackBar(window());
        return bar ? bar->type() : AppSnackType::info;
    }
    void closeTopSheet()
    {
        if (ModalRoute* r = ModalRoute::topOf(&window())) r->close();
        pass(400);
    }
    int e2eePuts(bool value) const
    {
        int n = 0;
        for (const RecordedRequest& r : fake.requests("PUT", "/v1/users/me/e2ee"))
            if (r.json().value("enabled", !value) == value) ++n;
        return n;
    }
    bool policyOn() { return runTask(scope().read(e2eePolicyProvider)->isEnabled()); }
    // The stored chats as the export page lists them, read again until at least `atLeast` show
    // (the first sign-in fills the database while the shell opens).
    std::vector<ArchivableChat> archivable(std::size_t atLeast = 0)
    {
        std::vector<ArchivableChat> out;
        int frames = 0;
        scope().invalidate(archivableConversationsProvider);
        settleUntil([&] {
            const AsyncValue<std::vector<ArchivableChat>> v = scope().read(archivableConversationsProvider);
            if (!v.hasValue() || v.isLoading()) return false;
            out = *v.valueOrNull();
            if (out.size() >= atLeast) return true;
            if (++frames % 30 == 0) scope().invalidate(archivableConversationsProvider);
            return false;
        });
        return out;
    }
    // The service's count of this device's one-time prekeys, as the switch reports it.
    QString enabledSnack()
    {
        const QString ada = scope().read(archiveOwnerUserIdProvider);
        int count = 0;
        for (const auto& d : service->keys().devices())
            if (d.userId == ada) count = service->keys().oneTimeCount(d.userId, d.deviceId);
        return QStringLiteral("Enabled (Beta) — published %1 one-time prekeys").arg(count);
    }

    // The window as it is this moment, without letting time run (a fast task would end).
    void grabNow(const QString& name)
    {
        const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (!screens.isEmpty()) window().grab().save(screens + "/" + name + ".png");
    }

    // The entry of a conversation row's menu, opened with a secondary click on the row.
    ContextMenuRow* rowMenuEntry(const QString& title, const QString& label)
    {
        auto* column = visible<ChatListColumn>();
        if (!column) return nullptr;
        const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
        int index = -1;
        settleUntil([&] {
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.at(i).kind == ChatListRow::Kind::chat && model.at(i).title == title) index = i;
            return index >= 0;
        });
        if (index < 0) return nullptr;
        const QModelIndex at = column->listView()->model()->index(index, 0);
        column->listView()->scrollTo(at);
        const QPoint where = column->listView()->visualRect(at).center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, where, column->listView()->viewport()->mapToGlobal(where));
        QApplication::sendEvent(column->listView()->viewport(), &menu);
        ContextMenuRow* entry = nullptr;
        settleUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                for (ContextMenuRow* r : top->findChildren<ContextMenuRow*>())
                    if (r->isVisible() && r->item().label == label) entry = r;
            return entry != nullptr;
        });
        return entry;
    }

    QStringList revealed;
    QStringList pickStarts;
    QStringList pickAnswers;
};

TEST_F(PrivacyProgramTest, TheSwitchShowsEachOutcomeAndKeepsTheFlagOffUntilTheKeysArePublished)
{
    startSignedIn();
    ASSERT_FALSE(policyOn());
    PrivacySettingsPage* page = openPrivacy();
    ASSERT_TRUE(page) << "the settings door opens the privacy page";
    QStringList titles;
    for (PanelActionRow* row : page->actionRows()) titles << row->titleLabel()->text();
    EXPECT_EQ(titles, (QStringList{"Learn about E2E encryption", "My devices", "Sync history from another device", "Export chats",
                                   "Restore from archive", "Blocked users"}));
    saveScreen("privacy-page-light");

    struct Row {
        const char* what;
        std::function<void()> arrange;
        bool on;
        int64_t virtualMs;
        QString snack;
        AppSnackType type;
        bool switchAfter;
        bool reconnects;
    };
    const auto keysRefused = [this] { service->keys().setPublishRefusal(FakeResponse::body(envelope(503, "key directory unavailable", nullptr), 503)); };
    const auto keysSlow = [this] {
        service->keys().setPublishRefusal(std::nullopt);
        service->keys().setPublishDelay(20'000);
    };
    const auto keysFine = [this] { service->keys().setPublishDelay(0); };
    const auto offRefused = [this] { fake.rest("PUT", "/users/me/e2ee").reply(FakeResponse::body(envelope(503, "try later", nullptr), 503)); };
    const Row rows[] = {
        {"keys refused", keysRefused, true, 2'000, "Couldn't enable: ", AppSnackType::error, false, false},
        {"keys too slow", keysSlow, true, 16'000, "Enabling timed out — the device isn't ready yet. Please try again later.", AppSnackType::warning, false, false},
        {"keys published", keysFine, true, 5'000, "Enabled", AppSnackType::success, true, true},
        {"turned off", [] {}, false, 5'000, "", AppSnackType::info, false, true},
        {"turning on again, then off refused", keysFine, true, 5'000, "Enabled", AppSnackType::success, true, true},
        {"off refused", offRefused, false, 3'000, "Couldn't turn off: ", AppSnackType::error, true, false},
    };
    // The sign-in's own connection first, so only the switch's reconnects are counted.
    ASSERT_TRUE(settleUntil([&] { return !fake.wsConnections().empty(); }));
    settle(500);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        const std::size_t connections = fake.wsConnections().size();
        const int publishes = service->keys().publishCalls();
        ASSERT_TRUE(settleUntil([&] { return page->switchRow()->toggle()->interactive(); }));
        tap(page->switchRow()->toggle());
        ASSERT_TRUE(page->busy());
        // A second tap while the attempt runs changes nothing.
        tap(page->switchRow()->toggle());
        ASSERT_TRUE(settleUntil([&] { return !page->busy(); }, row.virtualMs));
        if (row.on) EXPECT_EQ(service->keys().publishCalls(), publishes + 1);
        EXPECT_EQ(page->switchRow()->toggle()->value(), row.switchAfter);
        if (row.snack.isEmpty()) EXPECT_EQ(snack(), "");
        else if (row.snack.startsWith("Enabled")) {
            EXPECT_EQ(snack(), enabledSnack());
            EXPECT_EQ(snackType(), row.type);
        } else {
            EXPECT_TRUE(snack().startsWith(row.snack)) << snack().toStdString();
            EXPECT_GT(snack().size(), row.snack.size() - (row.snack.endsWith(": ") ? 0 : 1)) << "a refusal says why";
            EXPECT_EQ(snackType(), row.type);
        }
        if (row.reconnects) EXPECT_TRUE(settleUntil([&] { return fake.wsConnections().size() > connections; }));
        else EXPECT_EQ(fake.wsConnections().size(), connections);
        if (std::string(row.what) == "keys too slow") {
            EXPECT_EQ(e2eePuts(true), 0) << "the flag waits for the keys";
            // The late answer changes nothing; nor does the next connect's reconcile.
            pass(6'000);
            std::shared_ptr<WsNotifier> ws = scope().read(wsProvider.notifier);
            ws->disconnect();
            fireAndForget("test.reconnect", ws->connect());
            ASSERT_TRUE(settleUntil([&] { return fake.wsConnections().size() > connections; }));
            pass(1'000);
            EXPECT_EQ(e2eePuts(true), 0);
            EXPECT_FALSE(policyOn());
        }
        if (std::string(row.what) == "keys refused") EXPECT_EQ(e2eePuts(true), 0);
        if (std::string(row.what) == "keys published") {
            EXPECT_EQ(e2eePuts(true), 1);
            EXPECT_TRUE(policyOn());
            saveScreen("privacy-page-enabled");
        }
        settleUntil([&] { return snack().isEmpty(); }, 8'000);
    }
    EXPECT_TRUE(policyOn()) << "a refused off keeps encryption on";
    EXPECT_EQ(e2eeToggleSnackFor({.status = E2eeToggleStatus::enabled, .published = 1})->text, "Enabled (Beta) — published 1 one-time prekey");

    // The page read the policy once; a page opened now reads it again (here in the dark theme).
    closeTopSheet();
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    PrivacySettingsPage* again = openPrivacy();
    ASSERT_TRUE(again);
    ASSERT_TRUE(settleUntil([&] { return again->switchRow()->toggle()->value(); }));
    saveScreen("privacy-page-dark");
}

TEST_F(PrivacyProgramTest, TheExplainerExportingTwoChatsAndRevealingTheArchive)
{
    startSignedIn();
    const std::vector<ArchivableChat> chats = archivable(3);
    ASSERT_GE(chats.size(), 3u) << "the demo account has stored chats";
    PrivacySettingsPage* page = openPrivacy();
    ASSERT_TRUE(page);

    tapRow(page->actionRows().at(0));
    E2eeHelpDesktop* help = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (help = top<E2eeHelpDesktop>()) != nullptr; }));
    E2eeHelpView* view = help->view();
    pass(300);
    EXPECT_LE(view->column()->width(), kE2eeHelpMaxWidth);
    ASSERT_EQ(view->marks().size(), 4);
    QList<bool> kinds;
    for (int i = 0; i < 4; ++i) {
        E2eeProtectMark* mark = view->marks().at(i);
        kinds << mark->isProtected();
        // Centred on the first line of its text, also when that wraps.
        auto* text = qobject_cast<QLabel*>(view->markTexts().at(i));
        const int firstLine = text->mapTo(view, QPoint(0, 0)).y() + QFontMetrics(text->font()).lineSpacing() / 2;
        EXPECT_NEAR(mark->mapTo(view, mark->rect().center()).y(), firstLine, 2) << i;
    }
    EXPECT_EQ(kinds, (QList<bool>{true, true, false, false}));
    EXPECT_EQ(view->sampleBubble()->text(), "Hello");
    EXPECT_TRUE(view->sampleBubble()->isVisible());
    saveScreen("privacy-e2ee-explainer");
    closeTopSheet();

    tapRow(page->exportRow());
    ArchiveExportDesktop* exporter = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (exporter = top<ArchiveExportDesktop>()) && exporter->pickList(); }));
    ArchivePickList* list = exporter->pickList();
    EXPECT_EQ(list->selected().size(), qsizetype(chats.size())) << "opened from the page: everything is selected";
    EXPECT_EQ(list->allRow()->check()->look(), PickerCheck::Look::check);
    // Everything off, then two chats on, as the user taps.
    tap(list->allRow());
    EXPECT_EQ(exporter->summary(), "0 selected · 0 messages");
    EXPECT_TRUE(exporter->primaryButton()->disabledLook());
    const ArchivableChat& first = chats.at(0);
    const ArchivableChat& second = chats.at(1);
    // The rows in list order: the busiest chats first.
    const QStringList shown = list->body()->shownIds();
    ASSERT_EQ(shown.size(), qsizetype(chats.size()));
    for (const QString& id : shown.mid(0, 2))
        QTest::mouseClick(list->body()->listView()->viewport(), Qt::LeftButton, {}, list->body()->rowRect(id).center());
    EXPECT_EQ(list->allRow()->check()->look(), PickerCheck::Look::dash);
    EXPECT_EQ(exporter->summary(), QStringLiteral("2 selected · %1 messages").arg(first.messageCount + second.messageCount));
    // A search that hides a selected row keeps it counted.
    QTest::keyClicks(list->body()->searchField(), first.title.left(4));
    pass(300);
    EXPECT_EQ(list->selected().size(), 2);
    EXPECT_TRUE(exporter->summary().startsWith("2 selected")) << exporter->summary().toStdString();
    list->body()->searchField()->clear();
    saveScreen("archive-export-picker");

    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return exporter->view() != ArchiveExportDesktop::View::picker; }));
    ASSERT_TRUE(settleUntil([&] { return exporter->view() == ArchiveExportDesktop::View::done; }, 120'000));
    EXPECT_EQ(exporter->doneHeader()->title(), "Archive saved");
    // The chats may have stored more since the list was read; the two chats are what counts.
    EXPECT_TRUE(exporter->doneHeader()->summary().startsWith("2 chats · ")) << exporter->doneHeader()->summary().toStdString();
    ASSERT_TRUE(exporter->fileChip());
    const ArchiveTaskState done = scope().read(chatArchiveExportControllerProvider);
    ASSERT_TRUE(done.landedPath);
    EXPECT_TRUE(QFileInfo(*done.landedPath).isFile());
    EXPECT_TRUE(done.landedPath->contains("/Documents/halvorn_downloads/")) << done.landedPath->toStdString();
    EXPECT_EQ(exporter->fileChip()->name(), QFileInfo(*done.landedPath).fileName());
    saveScreen("archive-export-done");
    ASSERT_TRUE(exporter->secondaryButton());
    EXPECT_EQ(exporter->secondaryButton()->text(), "Show in File Explorer");
    tap(exporter->secondaryButton());
    EXPECT_EQ(revealed, QStringList{*done.landedPath});

    // "View": the downloads tab, every sheet closed, the task back to idle.
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return sheets() == 0; }));
    EXPECT_TRUE(settleUntil([&] { return router().path().startsWith(app_paths::downloads); })) << router().path().toStdString();
    EXPECT_EQ(scope().read(chatArchiveExportControllerProvider).phase, ArchiveTaskPhase::idle);
}

// Files that the service answers only late, and then not at all: the export waits in its media
// phase long enough to be seen, and ends with those files counted as past their retention.
TEST_F(PrivacyProgramTest, AnExportWaitingForItsFilesKeepsTheArchiveEntriesClosedUntilItEnds)
{
    startSignedIn();
    const std::vector<ArchivableChat> chats = archivable(4);
    ASSERT_GE(chats.size(), 2u);
    fake.route("GET", "/files/*/*").reply(FakeResponse::status(404).after(6'000));
    PrivacySettingsPage* page = openPrivacy();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->archiveRowsSubtitle(), "");
    tapRow(page->exportRow());
    ArchiveExportDesktop* exporter = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (exporter = top<ArchiveExportDesktop>()) && exporter->pickList(); }));
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return exporter->progressBlock() && exporter->progressBlock()->title() == "Packing attachments"; }, 20'000));
    EXPECT_EQ(exporter->progressBlock()->subtitle(), "") << "no title line while packing attachments";
    EXPECT_TRUE(exporter->progressBlock()->counts().contains(" / "));
    EXPECT_EQ(exporter->primaryButton()->text(), "Keep running");
    EXPECT_EQ(exporter->secondaryButton()->text(), "Cancel export");
    grabNow("archive-export-running");

    // Kept running: the page closes, the task goes on, the entries stay closed.
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return top<ArchiveExportDesktop>() == nullptr && page->isVisible(); }));
    EXPECT_EQ(scope().read(chatArchiveExportControllerProvider).phase, ArchiveTaskPhase::running);
    const QString busy = "Export chats is running — wait for it to finish";
    EXPECT_EQ(page->archiveRowsSubtitle(), busy);
    tapRow(page->restoreRow());
    EXPECT_EQ(snack(), busy);
    EXPECT_EQ(snackType(), AppSnackType::warning);
    tapRow(page->exportRow());
    pass(200);
    EXPECT_EQ(sheets(), 0) << "a busy entry opens nothing";
    grabNow("privacy-page-busy");
    closeTopSheet();
    // Opened again while it runs (as the activity monitor does), the page shows the run.
    openArchiveExportPage(scope(), &root(), std::nullopt);
    ASSERT_TRUE(settleUntil([&] { return (exporter = top<ArchiveExportDesktop>()) != nullptr; }));
    EXPECT_EQ(exporter->view(), ArchiveExportDesktop::View::running);

    // Cancelled: back to the picker.
    tap(exporter->secondaryButton());
    ASSERT_TRUE(settleUntil([&] { return exporter->view() == ArchiveExportDesktop::View::picker && exporter->pickList(); }, 20'000));
    // Run to the end: the files never came, so the done view says so.
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return exporter->view() == ArchiveExportDesktop::View::done; }, 240'000));
    ASSERT_TRUE(exporter->expiredNotice());
    const ArchiveTaskState done = scope().read(chatArchiveExportControllerProvider);
    ASSERT_TRUE(done.exportOutcome);
    EXPECT_GT(done.exportOutcome->manifest.mediaExpired, 0);
    EXPECT_EQ(exporter->expiredNotice()->title(), QStringLiteral("%1 files are past their retention window").arg(done.exportOutcome->manifest.mediaExpired));
    EXPECT_TRUE(exporter->expiredNotice()->body().startsWith("The server keeps files for 15 days"));
    EXPECT_EQ(exporter->primaryButton()->text(), "View");
    saveScreen("archive-export-done-expired");
}

TEST_F(PrivacyProgramTest, AConversationRowsExportChatsPreselectsItsConversation)
{
    startSignedIn();
    const std::vector<ArchivableChat> chats = archivable(2);
    ASSERT_GE(chats.size(), 2u);
    const QString title = chats.at(1).title;
    ContextMenuRow* entry = rowMenuEntry(title, "Export chats");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->item().enabled);
    tap(entry);
    ArchiveExportDesktop* exporter = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (exporter = top<ArchiveExportDesktop>()) && exporter->pickList(); }));
    EXPECT_EQ(exporter->pickList()->selected(), QSet<QString>{chats.at(1).chatId});
    EXPECT_EQ(exporter->pickList()->allRow()->check()->look(), PickerCheck::Look::dash);
    EXPECT_EQ(exporter->summary(), QStringLiteral("1 selected · %1 messages").arg(chats.at(1).messageCount));

    // While an export runs, the entry is disabled.
    fake.route("GET", "/files/*/*").reply(FakeResponse::status(404).after(6'000));
    tap(exporter->pickList()->allRow());
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return exporter->view() == ArchiveExportDesktop::View::running; }));
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return sheets() == 0; }));
    entry = rowMenuEntry(title, "Export chats");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->item().enabled);
}

TEST_F(PrivacyProgramTest, RestoreShowsWhyAnArchiveIsBlockedAndRestoresAnExportedOne)
{
    startSignedIn();
    const QString ada = scope().read(archiveOwnerUserIdProvider);
    const QString ben = *service->userIdByPhone(kDemoPhoneB);
    const std::vector<ArchivableChat> chats = archivable(2);
    ASSERT_GE(chats.size(), 2u);

    // An archive of this account, exported through the program, to restore at the end.
    std::vector<ArchiveChatSource> sources;
    for (const ArchivableChat& c : chats) sources.push_back(buildArchiveChatSource(c, appL10n(), scope()));
    fireAndForget("test.export", scope().read(chatArchiveExportControllerProvider.notifier)->start(std::move(sources), int(chats.size())));
    ASSERT_TRUE(settleUntil([&] { return scope().read(chatArchiveExportControllerProvider).phase == ArchiveTaskPhase::done; }, 120'000));
    const QString own = *scope().read(chatArchiveExportControllerProvider).landedPath;
    int64_t exportedMessages = 0;
    for (const ArchivableChat& c : chats) exportedMessages += c.messageCount;

    // The chats' messages go, as on a fresh device of the same account; the restore brings them back.
    std::shared_ptr<AppDatabase> db = runTask(awaitAppDatabase(scope()));
    ASSERT_TRUE(db);
    // The first sign-in's backlog may still be storing into these chats: delete until none is left.
    EXPECT_TRUE(settleUntil([&] {
        for (const ArchivableChat& c : chats) runTask(db->messages().deleteWhere(MessagesTable::chatId.eq(c.chatId)));
        for (const ArchivableChat& c : archivable())
            for (const ArchivableChat& gone : chats)
                if (c.chatId == gone.chatId) return false;
        return true;
    })) << "the exported chats' messages are gone";
    scope().read(chatArchiveExportControllerProvider.notifier)->reset();

    PrivacySettingsPage* page = openPrivacy();
    ASSERT_TRUE(page);
    tapRow(page->restoreRow());
    ArchiveImportDesktop* importer = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (importer = top<ArchiveImportDesktop>()) != nullptr; }));
    ASSERT_TRUE(importer->hint());
    EXPECT_EQ(importer->hint()->text(), "Choose an archive file exported from Halvorn.");
    EXPECT_EQ(importer->primaryButton()->text(), "Choose an archive");

    TempDir files;
    struct Blocked {
        const char* what;
        QString path;
        QString title; // empty: an archive without a conversation list
    };
    const Blocked blocked[] = {
        {"another account's", writeArchiveFixture(files.file("ben.zip"), {.ownerUserId = ben}), "This archive belongs to another account"},
        {"a newer format", writeArchiveFixture(files.file("new.zip"), {.ownerUserId = ada, .formatVersion = 99}), "This archive is from a newer version"},
        {"not an archive", writeNotAnArchive(files.file("notes.zip")), "This is not a Halvorn archive"},
        {"no conversation list", writeArchiveFixture(files.file("bare.zip"), {.ownerUserId = ada, .withConversationList = false}), ""},
    };
    for (const Blocked& b : blocked) {
        SCOPED_TRACE(b.what);
        pickAnswers = {b.path};
        tap(importer->primaryButton());
        ASSERT_TRUE(settleUntil([&] { return !importer->previewing() && importer->preview(); }));
        ASSERT_TRUE(importer->fileChip());
        EXPECT_EQ(importer->fileChip()->name(), QFileInfo(b.path).fileName());
        if (b.title.isEmpty()) EXPECT_FALSE(importer->blockedNotice());
        else {
            ASSERT_TRUE(importer->blockedNotice());
            EXPECT_EQ(importer->blockedNotice()->title(), b.title);
        }
        EXPECT_FALSE(importer->pickList() && !importer->pickList()->body()->shownIds().isEmpty());
        EXPECT_EQ(importer->primaryButton()->text(), "Choose another file");
        saveScreen(QStringLiteral("archive-import-blocked-%1").arg(QString(b.what).replace(' ', '-').remove('\'')));
    }
    EXPECT_EQ(importer->fileChip()->secondLine(), "Exported 2026-03-12 09:05");
    EXPECT_EQ(pickStarts.last(), files.path()) << "the picker starts in the folder chosen last";

    // Cancelling the picker keeps the file shown.
    const QString before = importer->path();
    pickAnswers.clear();
    tap(importer->primaryButton());
    EXPECT_EQ(importer->path(), before);

    // The program's own archive: every chat selected, "Restore" spinning while the preview runs.
    pickAnswers = {own};
    {
        // A worker may read the archive before the tap returns, the page then going on to the
        // preview at once: the spinning button is looked at as the page shows it.
        ShownImportActions actions(importer);
        tap(importer->primaryButton());
        ASSERT_FALSE(actions.shown.empty());
        EXPECT_TRUE(actions.shown.front().previewing);
        EXPECT_EQ(actions.shown.front().text, "Restore");
        EXPECT_TRUE(actions.shown.front().loading);
    }
    ASSERT_TRUE(settleUntil([&] { return !importer->previewing(); }));
    ASSERT_TRUE(importer->pickList());
    EXPECT_EQ(importer->selected().size(), qsizetype(chats.size()));
    EXPECT_TRUE(importer->summary().startsWith(QStringLiteral("%1 selected · ").arg(chats.size()))) << importer->summary().toStdString();
    EXPECT_FALSE(importer->primaryButton()->disabledLook());
    saveScreen("archive-import-preview");

    // A cancelled run comes back to the same file and selection.
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return importer->view() != ArchiveImportDesktop::View::choosing; }));
    if (importer->view() == ArchiveImportDesktop::View::running) {
        EXPECT_EQ(importer->progressBlock()->title(), "Restoring");
        grabNow("archive-import-running");
        tap(importer->primaryButton());
        ASSERT_TRUE(settleUntil([&] { return importer->view() != ArchiveImportDesktop::View::running; }));
        if (importer->view() == ArchiveImportDesktop::View::choosing) {
            EXPECT_EQ(importer->path(), own);
            EXPECT_EQ(importer->selected().size(), qsizetype(chats.size()));
            tap(importer->primaryButton());
        }
    }

    ASSERT_TRUE(settleUntil([&] { return importer->view() == ArchiveImportDesktop::View::done; }, 120'000));
    EXPECT_EQ(importer->doneHeader()->title(), "Restore complete");
    saveScreen("archive-import-done");
    // Every exported message is back in the database.
    const QStringList lines = readZipEntryAsString(own, "messages.jsonl").value_or(QString()).split('\n', Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), exportedMessages);
    int missing = 0;
    for (const QString& line : lines) {
        const Json record = Json::parse(line.toStdString());
        const QString id = QString::fromStdString(record.value("message_id", std::string()));
        if (!runTask(db->messages().selectOne({.where = MessagesTable::id.eq(id)}))) ++missing;
    }
    EXPECT_EQ(missing, 0);
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return top<ArchiveImportDesktop>() == nullptr; }));
}

// Export on Ada's device, then a fresh account database of Ada (signed out, the database gone,
// the downloads and opened files gone, the service past its retention for those chats and its
// files no longer served): the restore alone brings every message and every medium back. On the
// way, the running views' texts and a restore cancelled at once, which comes back to the same
// file and selection.
TEST_F(PrivacyProgramTest, ARestoreIntoAFreshDatabaseBringsBackEveryMessageAndMedium)
{
    // A temporary folder of its own: the opened-file cache in it is emptied below, and the one of
    // the machine may serve tests running beside this one.
    const QString temp = home.file("private-tmp");
    QDir().mkpath(temp);
    qputenv("TMPDIR", temp.toUtf8());
    startSignedIn();
    const QString ada = scope().read(archiveOwnerUserIdProvider);
    // The first sign-in stores the chats one after the other; the media tour is among them.
    std::vector<ArchivableChat> chats;
    bool withMedia = false;
    for (int round = 0; round < 30 && !withMedia; ++round) {
        if (round > 0) settle(1'000);
        chats = archivable(3);
        for (const ArchivableChat& c : chats) withMedia |= c.title == "Media tour";
    }
    ASSERT_TRUE(withMedia) << "the media tour is among the stored chats";

    // Export everything from the privacy page, watching the running view's texts.
    PrivacySettingsPage* page = openPrivacy();
    ASSERT_TRUE(page);
    tapRow(page->exportRow());
    ArchiveExportDesktop* exporter = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (exporter = top<ArchiveExportDesktop>()) && exporter->pickList(); }));
    QSet<QString> titles;
    QSet<QString> subtitles;
    bool counted = true;
    const auto sample = [&] {
        if (exporter->view() == ArchiveExportDesktop::View::running && exporter->progressBlock()) {
            ArchiveProgressBlock* block = exporter->progressBlock();
            titles << block->title();
            if (block->title() == "Collecting messages") subtitles << block->subtitle();
            counted &= block->counts().contains(" / ") && block->bar() != nullptr;
        }
    };
    // Read the view at every step of the task too: a quick stage can pass between two polls (a
    // step the view has not drawn yet has no subtitle).
    // The task's last steps may come after the page has gone: the listener looks through a guard.
    const QPointer<ArchiveExportDesktop> watched(exporter);
    auto watch = scope().listen(chatArchiveExportControllerProvider, [&](const ArchiveTaskState&) {
        if (!watched || watched->view() != ArchiveExportDesktop::View::running || !watched->progressBlock()) return;
        ArchiveProgressBlock* block = watched->progressBlock();
        titles << block->title();
        if (block->title() == "Collecting messages" && !block->subtitle().isEmpty()) subtitles << block->subtitle();
    });
    tap(exporter->primaryButton());
    ASSERT_TRUE(settleUntil([&] {
        sample();
        return exporter->view() == ArchiveExportDesktop::View::done;
    }, 240'000));
    EXPECT_TRUE(titles.contains("Collecting messages")) << titles.values().join(", ").toStdString();
    EXPECT_TRUE(titles.contains("Packing attachments")) << titles.values().join(", ").toStdString();
    EXPECT_TRUE(titles.contains("Finishing up")) << titles.values().join(", ").toStdString();
    for (const QString& line : std::as_const(subtitles)) EXPECT_TRUE(line.startsWith("Exporting ")) << line.toStdString();
    EXPECT_FALSE(subtitles.isEmpty()) << "the chat being collected is named";
    EXPECT_TRUE(counted) << "the running view counts its steps and shows a bar";
    EXPECT_TRUE(exporter->doneHeader()->summary().startsWith(QStringLiteral("%1 chats · ").arg(chats.size())))
        << exporter->doneHeader()->summary().toStdString();
    const ArchiveTaskState exported = scope().read(chatArchiveExportControllerProvider);
    ASSERT_TRUE(exported.landedPath && exported.exportOutcome);
    TempDir kept;
    const QString archive = kept.file("ada.zip");
    ASSERT_TRUE(QFile::copy(*exported.landedPath, archive));
    // What the archive holds: its message lines and its media, by "<chat>/<name>".
    const QStringList lines = readZipEntryAsString(archive, "messages.jsonl").value_or(QString()).split('\n', Qt::SkipEmptyParts);
    const QString unpacked = kept.file("unpacked");
    runTask(extractZip(nullptr, {"media/"}, unpacked, archive));
    QHash<QString, QByteArray> media;
    QDirIterator it(unpacked + "/media", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); // ".._x" names too
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        media.insert(QDir(unpacked + "/media").relativeFilePath(f.fileName()), f.readAll());
    }
    ASSERT_FALSE(media.isEmpty()) << "the media tour's pictures and files are in the archive";
    closeTopSheet();
    closeTopSheet();

    // A fresh account database of Ada, with nothing on this computer or the service to refill it.
    runTask(scope().read(authProvider.notifier)->logout());
    ASSERT_TRUE(settleUntil([&] { return !scope().read(authProvider).isAuthenticated; }));
    runTask(AppDatabase::deleteForUser(ada));
    QDir(home.path() + "/Documents/halvorn_downloads").removeRecursively();
    QDir(QDir(QDir::tempPath()).filePath("open_files")).removeRecursively();
    for (const ArchivableChat& c : chats) service->forgetMessages(c.chatId);
    fake.route("GET", "/files/*/*").reply(FakeResponse::status(404));
    clock.advance(61'000); // the service sends one code a minute
    signIn(kDemoPhoneA);
    std::shared_ptr<AppDatabase> db = runTask(awaitAppDatabase(scope()));
    ASSERT_TRUE(db);
    settle(2'000);
    for (const ArchivableChat& c : chats)
        EXPECT_FALSE(runTask(db->messages().selectOne({.where = MessagesTable::chatId.eq(c.chatId)}))) << c.title.toStdString();

    page = openPrivacy();
    ASSERT_TRUE(page);
    tapRow(page->restoreRow());
    ArchiveImportDesktop* importer = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (importer = top<ArchiveImportDesktop>()) != nullptr; }));
    pickAnswers = {archive};
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return !importer->previewing() && importer->pickList(); }));
    ASSERT_EQ(importer->selected().size(), qsizetype(chats.size()));

    // Cancelled at once (the archive is read from the next turn on): the same file and selection.
    tap(importer->primaryButton());
    ASSERT_EQ(importer->view(), ArchiveImportDesktop::View::running);
    EXPECT_EQ(importer->progressBlock()->title(), "Restoring");
    EXPECT_TRUE(importer->progressBlock()->counts().contains(" / ")) << importer->progressBlock()->counts().toStdString();
    EXPECT_EQ(importer->primaryButton()->text(), "Cancel");
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return importer->view() == ArchiveImportDesktop::View::choosing && importer->pickList(); }));
    EXPECT_EQ(importer->path(), archive);
    EXPECT_EQ(importer->selected().size(), qsizetype(chats.size()));
    EXPECT_EQ(importer->primaryButton()->text(), "Restore");
    for (const ArchivableChat& c : chats)
        EXPECT_FALSE(runTask(db->messages().selectOne({.where = MessagesTable::chatId.eq(c.chatId)}))) << "cancelled before any message";

    // Run again to the end.
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return importer->view() == ArchiveImportDesktop::View::done; }, 120'000));
    EXPECT_EQ(importer->doneHeader()->title(), "Restore complete");
    EXPECT_TRUE(importer->doneHeader()->summary().startsWith(QStringLiteral("%1 chats · ").arg(chats.size())))
        << importer->doneHeader()->summary().toStdString();
    EXPECT_EQ(importer->primaryButton()->text(), "Done");

    // Every message is back, and every medium is a file of this computer with the archive's bytes.
    int missing = 0;
    for (const QString& line : lines) {
        const QString id = QString::fromStdString(Json::parse(line.toStdString()).value("message_id", std::string()));
        if (!runTask(db->messages().selectOne({.where = MessagesTable::id.eq(id)}))) ++missing;
    }
    EXPECT_EQ(missing, 0) << "of " << lines.size();
    QSet<QString> placed;
    for (const ArchivableChat& c : chats)
        for (const MessageRow& row : runTask(db->messages().select({.where = MessagesTable::chatId.eq(c.chatId)}))) {
            if (!row.metadataJson) continue;
            const Json meta = Json::parse(row.metadataJson->toStdString(), nullptr, false);
            if (!meta.is_object() || !meta.contains("archived_media")) continue;
            for (const auto& [position, value] : meta["archived_media"].items()) {
                QFile file(QString::fromStdString(value.get<std::string>()));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
                const QByteArray bytes = file.readAll();
                bool matches = false;
                for (auto m = media.constBegin(); m != media.constEnd(); ++m)
                    if (m.key().startsWith(c.chatId + "/") && m.value() == bytes) matches = true;
                EXPECT_TRUE(matches) << file.fileName().toStdString();
                placed << file.fileName();
            }
        }
    EXPECT_EQ(placed.size(), media.size()) << "every medium of the archive is placed once";
    tap(importer->primaryButton());
    ASSERT_TRUE(settleUntil([&] { return top<ArchiveImportDesktop>() == nullptr; }));
}

} // namespace
