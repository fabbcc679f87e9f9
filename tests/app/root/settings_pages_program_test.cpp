// The settings pages as a new user meets them, in the program's own window against the local
// service: the settings tab lists the general sections; the user picks a tone, switches the
// interface to Japanese and back (each choice reported to the service with only "locale"),
// turns the window dark, picks chat colours and edits a custom scheme, opens the licences
// and one package's texts, measures and empties the cache (the download folder and a running
// task's folder stay) and opens the custom clean-up. With HALVORN_SCREENS_DIR set the pages
// are saved there.
#include "tests/app/root/program_fixture.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/downloads/temp_work_claims.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/avatar_style_notifiers.h"
#include "app/core/providers/preferences/chat_color_scheme.h"
#include "app/core/providers/preferences/notification_tone_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/router/app_routes.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/features/settings_pages/presentation/about_desktop.h"
#include "app/features/settings_pages/presentation/appearance_settings_desktop.h"
#include "app/features/settings_pages/presentation/cache_cleanup_view.h"
#include "app/features/settings_pages/presentation/chat_color_scheme_settings_desktop.h"
#include "app/features/settings_pages/presentation/language_settings_desktop.h"
#include "app/features/settings_pages/presentation/notification_settings_desktop.h"
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/composer/desktop_input_bar.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/core/router/chat_selection.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/desktop/notifications/notification_sound_service.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/features/settings_pages/presentation/storage_management_desktop.h"
#include "app/l10n/app_localizations.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QGuiApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QTest>

using namespace testsupport;

namespace {

// This case passes the fixture's class name as a string, so renaming SettingsPagesProgramTest
// means changing it here as well; the compiler does not tie the two together.
TEST(SettingsPagesProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("SettingsPagesProgramTest");
}

// The helpers act through input events and then wait for a visible result, so a test can read
// state as soon as one returns. Those with ASSERT return void, as the macro demands, and a failed
// ASSERT leaves only the helper: the test body goes on with its next line, with the failure
// recorded.
class SettingsPagesProgramTest : public ProgramFixture {
protected:
    // A click at the widget's centre, delivered to what lies there as the pointer's would be.
    void click(QWidget* w)
    {
        ASSERT_TRUE(w);
        const QPoint centre = w->rect().center();
        // childAt gives the deepest visible child under the point, or null where the widget has
        // none there, and then the widget itself takes the click. The point is in w's coordinates
        // and must be mapped: for w of 100 by 40 the centre is (49, 19), and a direct child placed
        // at (40, 10) is clicked at its own (9, 9).
        QWidget* target = w->childAt(centre);
        if (!target) target = w;
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(w, centre));
        // Virtual time moves on after the click, which is why some checks below read the outcome
        // directly, without a wait of their own.
        settle(100);
    }
    // Runs the loop while virtual time moves on by ms.
    void settle(int64_t ms)
    {
        // The deadline is fixed before the loop runs: settle(100) called at 5,000 ends once the
        // clock reads 5,100 or later.
        const int64_t until = clock.nowMs() + ms;
        settleUntil([&] { return clock.nowMs() >= until; }, ms + 16);
    }
    // Without the variable this returns before any waiting, so the extra 800 ms of virtual time
    // pass only when pictures are wanted. QPixmap::save creates no folders, so the target folder
    // has to exist beforehand.
    void save(const QString& name)
    {
        const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (screens.isEmpty()) return;
        settle(800);
        // The theme's crossfade runs on the real clock.
        settleUntil([&] {
            // One visible crossfade widget is enough to keep waiting, while hidden ones are
            // ignored. Grabbing earlier would mix the colours of two themes in one picture.
            for (QWidget* w : window().findChildren<QWidget*>("themeCrossfade"))
                if (w->isVisible()) return false;
            return true;
        });
        window().grab().save(screens + "/" + name + ".png");
    }
    // Null while no settings window is open; openWindow and closeWindow both wait on that. It is
    // asked afresh at each use, so no pointer to a closed window is kept.
    DesktopSettingsWindow* pages() const { return DesktopSettingsWindow::openIn(&window()); }
    // Ctrl+, opens the settings window, as a user opens it.
    void openWindow()
    {
        QWidget* focus = QApplication::focusWidget();
        // The focus widget may be null or belong to another window; the main window then takes the
        // key itself. Sent to a focused child, an ignored key press travels up through its
        // parents, so a handler higher up still gets it.
        QWidget* to = focus && focus->window() == &window() ? focus : &window();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Comma, Qt::ControlModifier);
        // sendEvent delivers before it returns and does not take ownership, so both events can
        // live on the stack. A posted event would have to be allocated on the heap.
        QApplication::sendEvent(to, &down);
        QApplication::sendEvent(to, &up);
        ASSERT_TRUE(settleUntil([&] { return pages() != nullptr; })) << "no settings window";
    }
    void openSection(SettingsSection section)
    {
        ASSERT_TRUE(pages());
        // The row is found by the title settingsSectionTitle gives at the time of the call, not by
        // position, so reordering the sidebar does not break the tests.
        SettingsSidebarRow* row = pages()->sidebar()->row(settingsSectionTitle(section));
        ASSERT_TRUE(row) << settingsSectionTitle(section).toStdString();
        click(row->ink());
    }

    // Waits for a visible dialog that has an action bar with a button of exactly this text, then
    // clicks it. The label is the shown text, so it has to match the interface language of the
    // moment: "Clear" is found because the long test has gone back to English by then.
    void confirm(const QString& label)
    {
        AppButton* button = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            for (auto* dialog : window().findChildren<AppDialogFrame*>())
                if (dialog->isVisible() && dialog->actionBar())
                    for (AppButton* b : dialog->actionBar()->buttons())
                        if (b->text() == label) button = b;
            return button != nullptr;
        })) << "no confirmation with " << label.toStdString();
        click(button);
    }
    // Closes the open sheets with Escape, top first.
    void closeSheets()
    {
        // The list is read again on each round, as closing a sheet changes which one is last. A
        // sheet that survives three presses fails the ASSERT, which leaves the helper, so the loop
        // cannot run forever.
        while (!DesktopModalSheet::openIn(&window()).isEmpty()) {
            DesktopModalSheet* top = DesktopModalSheet::openIn(&window()).last();
            // A page pushed inside the sheet goes first.
            for (int presses = 0; presses < 3 && DesktopModalSheet::openIn(&window()).contains(top); ++presses) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
                // A press that only pops an inner page runs into this wait's limit, and the loop
                // then presses again. With a package's licence open in the sheet, the first Escape
                // closes that page and the second the sheet. The pointer top is only compared
                // here, never followed, so it does no harm if the sheet is already deleted.
                settleUntil([&] { return !DesktopModalSheet::openIn(&window()).contains(top); }, 1'000);
            }
            ASSERT_FALSE(DesktopModalSheet::openIn(&window()).contains(top));
        }
    }
    QString snack() const { return testsupport::shownSnack(window()); }
    // Sets the mode through the notifier rather than by a click on the appearance page, so the
    // theme can change while another page stays open.
    void useTheme(ThemeMode mode) { runTask(scope().read(themeModeProvider.notifier)->setMode(mode)); }
    // Saves the page in the light and the dark theme, then puts the mode back.
    void saveBothThemes(const QString& name)
    {
        if (qEnvironmentVariable("HALVORN_SCREENS_DIR").isEmpty()) return;
        // What is kept is the chosen mode, which may be system, not the brightness being drawn.
        // The long test saves pictures before it checks that the system row is selected, so
        // leaving dark or light behind would fail that check, and only in runs that save pictures.
        const ThemeMode before = scope().read(themeModeProvider);
        useTheme(ThemeMode::light);
        save(name + "-light");
        useTheme(ThemeMode::dark);
        save(name + "-dark");
        useTheme(before);
    }
    // Escape goes to the focused widget. Any sheet still open should be closed with closeSheets
    // first, since this sends a single key and then waits for the window itself to go.
    void closeWindow()
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
        ASSERT_TRUE(settleUntil([&] { return pages() == nullptr; })) << "the settings window stays";
    }
    // Flips an appearance switch in the settings window as the user does, then closes the window.
    void flipAppearanceSwitch(const char* name)
    {
        openWindow();
        openSection(SettingsSection::appearance);
        AppearanceSettingsDesktop* appearance = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (appearance = visible<AppearanceSettingsDesktop>()) != nullptr; }));
        auto* row = appearance->findChild<PanelToggleRow*>(name);
        ASSERT_TRUE(row) << name;
        click(row->toggle());
        closeWindow();
    }
    // Clicks the conversation's row in the list and waits for its transcript.
    void openChat(const QString& title)
    {
        // The title is turned into the chat's id first, and the click and the wait then go by id.
        // The search runs again until the list shows the row; if several chats bore the title, the
        // last one would be taken.
        QString chatId;
        auto find = [&] {
            auto* column = visible<ChatListColumn>();
            if (!column) return false;
            // The cast is unchecked, so it relies on the column's list view being backed by a
            // ChatListModel.
            const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
            for (int i = 0; i < model.rowCount(); ++i)
                if (model.at(i).kind == ChatListRow::Kind::chat && model.at(i).title == title) chatId = model.at(i).id;
            return !chatId.isEmpty();
        };
        ASSERT_TRUE(settleUntil(find)) << title.toStdString();
        ASSERT_TRUE(clickChatListRow([&](const ChatListRow& r) { return r.id == chatId; }));
        // When switching chats the previous transcript may still be shown, so having messages is
        // not enough: the first must belong to the new chat. Waiting for realised rows as well
        // lets callers read row geometry as soon as this returns.
        ASSERT_TRUE(settleUntil([&] {
            auto* view = visible<TranscriptView>();
            return view && !view->rows().messages.isEmpty() && view->rows().messages.first().chatId == chatId &&
                   !view->realisedRowGeometry().isEmpty();
        })) << title.toStdString();
    }
    // Empty both without a transcript and before rows are laid out. The avatar test uses it to
    // tell "rows without avatars" from "no rows yet".
    QStringList transcriptRowKeys() const
    {
        auto* view = visible<TranscriptView>();
        return view ? view->realisedRowGeometry().keys() : QStringList();
    }
    // The transcript's realised rows that draw a sender avatar, with the avatar's place in the viewport.
    QList<QRect> avatarRows() const
    {
        QList<QRect> out;
        auto* view = visible<TranscriptView>();
        if (!view) return out;
        const QHash<QString, QRect> rows = view->realisedRowGeometry();
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            if (const TranscriptRowLayout* layout = view->realisedLayout(it.key()); layout && !layout->avatarRect().isNull())
                out << layout->avatarRect().translated(it.value().topLeft());
        return out;
    }
    // The chat list's avatar column as painted.
    QImage chatListAvatars() const
    {
        auto* column = visible<ChatListColumn>();
        if (!column) return {};
        QWidget* viewport = column->listView()->viewport();
        return viewport->grab(QRect(0, 0, 72, viewport->height())).toImage();
    }
    // The private temporary folder of the running case; empty until the test sets it, which
    // happens after signing in.
    QString temp;
};

// Notes how each clean-up selector looked as it was put into the page: the page is built again
// at each step of a clean-up. Not when shown: a clean-up whose work is done before its first
// wait (a worker faster than the loaded event loop) replaces its faded page before it shows.
class SelectorLooks : public QObject {
public:
    // A filter on the application object sees the events of the main thread's objects, so
    // selectors that do not exist yet are caught too. A filter on the present ones would miss
    // those built later.
    SelectorLooks() { qApp->installEventFilter(this); }
    ~SelectorLooks() override { qApp->removeEventFilter(this); }
    QList<double> opacities(const QString& name) const { return seen_.values(name); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The opacity is read at the moment the selector gets a new parent, so its name and its
        // enabled state must already be set by then. An unnamed selector would not pass the
        // "cleanup-" check.
        if (event->type() == QEvent::ParentChange)
            if (auto* selector = qobject_cast<TriStateSegmented*>(watched); selector && selector->objectName().startsWith("cleanup-"))
                seen_.insert(selector->objectName(), selector->drawnOpacity());
        // False lets the event go on to its receiver; the object only watches.
        return false;
    }

private:
    // A multi-hash, because a selector with the same name is built several times during one
    // clean-up and each look has to be kept rather than overwrite the last.
    QMultiHash<QString, double> seen_;
};

// Creates the missing parent folders and fills the file with size bytes. The file is closed when
// the function returns, so its full size is on disk before anything measures it.
void writeFile(const QString& path, int64_t size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

} // namespace

TEST_F(SettingsPagesProgramTest, ANewUserSetsToneLanguageThemeAndColoursReadsTheLicencesAndCleansTheCache)
{
    // What the runner sets from its build.
    QCoreApplication::setApplicationVersion("2.4.0+31");
    startProgram();
    signIn(kDemoPhoneA);
    // The runner's private temporary folder (the local service keeps its files elsewhere), with
    // a download folder and a running task's folder inside.
    temp = home.file("private-tmp");
    QDir().mkpath(temp);
    qputenv("TMPDIR", temp.toUtf8());
    writeFile(temp + "/open_files/ab/report.pdf", 1536);
    writeFile(temp + "/halvorn-snap-1.png", 102'400);
    writeFile(temp + "/my_downloads/keep.txt", 2048);
    writeFile(temp + "/chat_archive_export_7/messages.jsonl", 512);
    scope().read(downloadServiceProvider)->setCustomDir(temp + "/my_downloads");
    const TempWorkClaim task = scope().read(tempWorkClaimsProvider)->claim(temp + "/chat_archive_export_7");

    openWindow();
    openSection(SettingsSection::notification);

    // Notifications: both switches on with an empty store; a tone tap stores the tone.
    auto* notifications = visible<NotificationSettingsDesktop>();
    ASSERT_TRUE(notifications);
    for (const char* name : {"notif-desktop", "notif-sound"}) {
        auto* row = notifications->findChild<PanelToggleRow*>(name);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->toggle()->value()) << name;
    }
    QList<SelectableOptionRow*> tones = notifications->findChildren<SelectableOptionRow*>();
    ASSERT_EQ(tones.size(), 5) << "five tones, no system tone";
    EXPECT_TRUE(notifications->findChild<SelectableOptionRow*>("tone-row-knock")->selected());
    saveBothThemes("settings-pages-notifications");
    // A tap stores the tone and plays it on the program's tone player; a second tap plays it again.
    const std::shared_ptr<NotificationSoundService> player = scope().read(notificationSoundProvider);
    const int played = player->tonesStarted();
    click(notifications->findChild<SelectableOptionRow*>("tone-row-glass"));
    ASSERT_TRUE(settleUntil([&] { return scope().read(notificationToneProvider) == NotificationTone::glass; }));
    ASSERT_TRUE(settleUntil([&] { return scope().read(preferenceStoreProvider)->getString("notif_tone") == QString("glass"); }));
    EXPECT_EQ(player->tonesStarted(), played + 1);
    EXPECT_EQ(player->lastTone(), NotificationTone::glass);
    click(visible<NotificationSettingsDesktop>()->findChild<SelectableOptionRow*>("tone-row-glass"));
    EXPECT_EQ(player->tonesStarted(), played + 2) << "the chosen tone plays again";
    // The sound switch off is written at once, and a tone still plays when tapped.
    auto* sound = visible<NotificationSettingsDesktop>()->findChild<PanelToggleRow*>("notif-sound");
    click(sound->toggle());
    EXPECT_EQ(scope().read(preferenceStoreProvider)->getBool("notif_sound_enabled"), false);
    click(visible<NotificationSettingsDesktop>()->findChild<SelectableOptionRow*>("tone-row-echo"));
    ASSERT_TRUE(settleUntil([&] { return scope().read(notificationToneProvider) == NotificationTone::echo; })) << "tones stay usable";
    EXPECT_EQ(player->tonesStarted(), played + 3) << "with the sound off the preview still plays";
    EXPECT_EQ(player->lastTone(), NotificationTone::echo);

    // Language: Japanese at once, reported with only "locale"; the same choice reports again.
    openSection(SettingsSection::language);
    auto* language = visible<LanguageSettingsDesktop>();
    ASSERT_TRUE(language);
    EXPECT_EQ(language->findChildren<SelectableOptionRow*>().size(), 7);
    EXPECT_TRUE(language->findChild<SelectableOptionRow*>("language-row-system")->selected());
    saveBothThemes("settings-pages-language");
    const size_t before = fake.requests("PATCH", "/v1/users/me").size();
    click(language->findChild<SelectableOptionRow*>("language-row-ja"));
    ASSERT_TRUE(settleUntil([&] { return fake.requests("PATCH", "/v1/users/me").size() == before + 1; }));
    EXPECT_EQ(fake.requests("PATCH", "/v1/users/me").back().json(), Json({{"locale", "ja"}}));
    ASSERT_TRUE(settleUntil([&] { return appL10n().settingsLanguage() == QString("言語"); })) << appL10n().settingsLanguage().toStdString();
    language = visible<LanguageSettingsDesktop>();
    ASSERT_TRUE(language);
    click(language->findChild<SelectableOptionRow*>("language-row-ja"));
    ASSERT_TRUE(settleUntil([&] { return fake.requests("PATCH", "/v1/users/me").size() == before + 2; })) << "the same choice reports again";
    click(visible<LanguageSettingsDesktop>()->findChild<SelectableOptionRow*>("language-row-en"));
    ASSERT_TRUE(settleUntil([&] { return scope().read(localeProvider) == LocalePref::en; }));
    ASSERT_TRUE(settleUntil([&] { return fake.requests("PATCH", "/v1/users/me").size() == before + 3; }));
    EXPECT_EQ(fake.requests("PATCH", "/v1/users/me").back().json(), Json({{"locale", "en"}}));

    // Appearance: dark at once for the whole window; then the chat colours inside the pane.
    openSection(SettingsSection::appearance);
    auto* appearance = visible<AppearanceSettingsDesktop>();
    ASSERT_TRUE(appearance);
    EXPECT_TRUE(appearance->findChild<SelectableOptionRow*>("theme-row-system")->selected());
    saveBothThemes("settings-pages-appearance");
    click(appearance->findChild<SelectableOptionRow*>("theme-row-dark"));
    ASSERT_TRUE(settleUntil([&] { return root().theme().brightness() == Brightness::dark; }));
    click(visible<AppearanceSettingsDesktop>()->findChild<SelectableOptionRow*>("theme-row-light"));
    ASSERT_TRUE(settleUntil([&] { return root().theme().brightness() == Brightness::light; }));
    click(visible<AppearanceSettingsDesktop>()->findChild<QWidget*>("chat-colors-row"));
    ChatColorSchemeSettingsDesktop* colours = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (colours = visible<ChatColorSchemeSettingsDesktop>()) != nullptr; }));
    EXPECT_FALSE(visible<AppearanceSettingsDesktop>()) << "the page slides in inside the pane, over appearance";
    EXPECT_EQ(colours->previewFrame()->height(), ChatColorSchemeSettingsDesktop::kPreviewHeight);
    QStringList ids;
    for (ChatSchemeChip* chip : colours->chips()) ids << chip->id() + (chip->selected() ? "*" : "");
    EXPECT_EQ(ids, (QStringList{"default*", "oat", "terracotta", "bamboo", "azure", "lotus", "ink", "custom"}));
    EXPECT_TRUE(colours->dots(ChatSchemeRole::canvas).isEmpty()) << "no role editor for a preset";
    const QColor lightChip = colours->chips().at(4)->tile()->canvas;
    auto chip = [&](const QString& id) -> QWidget* {
        for (ChatSchemeChip* c : visible<ChatColorSchemeSettingsDesktop>()->chips())
            if (c->id() == id) return c;
        return nullptr;
    };
    click(chip("azure"));
    ASSERT_TRUE(settleUntil([&] { return scope().read(chatColorSchemeProvider).id() == "azure"; }));
    click(chip("custom"));
    ASSERT_TRUE(settleUntil([&] { return scope().read(chatColorSchemeProvider).id() == "custom"; }));
    EXPECT_EQ(scope().read(chatColorSchemeProvider).seeds(), chatSchemePresetById("azure")->seeds) << "custom starts from azure";
    colours = visible<ChatColorSchemeSettingsDesktop>();
    ASSERT_EQ(colours->dots(ChatSchemeRole::outgoing).size(), 9);
    click(colours->dots(ChatSchemeRole::outgoing).at(1));
    ASSERT_TRUE(settleUntil([&] { return scope().read(chatColorSchemeProvider).seeds()->outgoingHue == 35; }));
    EXPECT_TRUE(visible<ChatColorSchemeSettingsDesktop>()->dots(ChatSchemeRole::outgoing).at(1)->selected());
    saveBothThemes("settings-pages-chat-colors-custom");
    const std::optional<QString> stored = scope().read(preferenceStoreProvider)->getString("chat_color_scheme");
    useTheme(ThemeMode::dark);
    EXPECT_NE(visible<ChatColorSchemeSettingsDesktop>()->chips().at(4)->tile()->canvas, lightChip) << "chips recolour in the dark";
    EXPECT_EQ(scope().read(preferenceStoreProvider)->getString("chat_color_scheme"), stored) << "the theme stores nothing";
    useTheme(ThemeMode::light);
    click(visible<ChatColorSchemeSettingsDesktop>()->findChild<QWidget*>("chat-colors-back"));
    ASSERT_TRUE(settleUntil([&] { return !visible<ChatColorSchemeSettingsDesktop>() && visible<AppearanceSettingsDesktop>(); }));
    click(visible<AppearanceSettingsDesktop>()->findChild<QWidget*>("chat-colors-row"));
    ASSERT_TRUE(settleUntil([&] { return visible<ChatColorSchemeSettingsDesktop>() != nullptr; }));
    openSection(SettingsSection::about);
    ASSERT_TRUE(settleUntil([&] { return window().findChildren<ChatColorSchemeSettingsDesktop*>().isEmpty(); })) << "another section drops the page";

    // About: the version, then the licences in a sheet and one package's texts.
    AboutDesktop* about = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (about = visible<AboutDesktop>()) && about->knownVersionLabel(); }));
    EXPECT_EQ(about->versionChip()->text(), "v2.4.0 (build 31)");
    saveBothThemes("settings-pages-about");
    click(about->findChild<QWidget*>("about-licenses"));
    OpenSourceLicensesPage* licenses = nullptr;
    // Loaded, the page has added its rows; they show, laid out, a turn of the loop later, and
    // a click before lands on nothing.
    ASSERT_TRUE(settleUntil([&] {
        if (!(licenses = visible<OpenSourceLicensesPage>()) || !licenses->loaded()) return false;
        const QList<QWidget*> rows = licenses->packageRows();
        return rows.size() > 1 && rows.at(1)->isVisible() && rows.at(1)->childAt(rows.at(1)->rect().center());
    }));
    EXPECT_EQ(licenses->packageRows().first()->objectName(), "license-package:Qt");
    save("settings-pages-licenses");
    click(licenses->packageRows().at(1));
    PackageLicensePage* package = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (package = visible<PackageLicensePage>()) && package->done(); }));
    EXPECT_GE(package->parsedEntries(), 1);
    save("settings-pages-license-package");
    closeSheets();

    // Storage: both sizes; the cache leaves the download folder out.
    openSection(SettingsSection::storage);
    StorageManagementDesktop* storage = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (storage = visible<StorageManagementDesktop>()) && storage->cacheBytes(); }));
    EXPECT_EQ(*storage->downloadBytes(), 2048);
    EXPECT_GE(*storage->cacheBytes(), 1536 + 102'400) << "the cache files";
    EXPECT_TRUE(storage->clearButton()->isEnabled());
    saveBothThemes("settings-pages-storage");

    // The custom clean-up: the attachment of 40 days matches "older than 1 month".
    {
        QFile old(temp + "/open_files/ab/report.pdf");
        ASSERT_TRUE(old.open(QIODevice::Append));
        old.setFileTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs() - 40LL * 86'400'000), QFileDevice::FileModificationTime);
    }
    click(storage->findChild<QWidget*>("storage-custom-cleanup"));
    CacheCleanupView* cleanup = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (cleanup = visible<CacheCleanupView>()) && cleanup->scanned(); }));
    EXPECT_EQ(cleanup->age(), CacheAge::month);
    EXPECT_EQ(cleanup->category(), CacheCategory::all);
    EXPECT_EQ(cleanup->button()->text(), "Clear 1.5 KB");
    EXPECT_TRUE(cleanup->button()->isEnabled());
    save("settings-pages-storage-cleanup");
    click(cleanup->categorySelector()->segments().at(2));
    EXPECT_EQ(visible<CacheCleanupView>()->button()->text(), "Nothing to clear") << "no video that old";
    EXPECT_TRUE(QFileInfo::exists(temp + "/open_files/ab/report.pdf")) << "a choice touches no file";
    click(visible<CacheCleanupView>()->categorySelector()->segments().at(1));
    click(visible<CacheCleanupView>()->button());
    // While the files go, both selectors are shown faded; the choice stays as it was.
    SelectorLooks looks;
    confirm("Clear");
    ASSERT_TRUE(settleUntil([&] { return snack() == "Cleared 1.5 KB"; })) << snack().toStdString();
    for (const char* name : {"cleanup-age", "cleanup-category"}) {
        EXPECT_TRUE(looks.opacities(name).contains(0.5)) << name << " was never disabled while clearing";
        // The shown selector: the one the clean-up replaced stays a hidden child until its deferred delete.
        TriStateSegmented* shown = nullptr;
        for (TriStateSegmented* s : visible<CacheCleanupView>()->findChildren<TriStateSegmented*>(name))
            if (s->isVisible()) shown = s;
        ASSERT_NE(shown, nullptr) << name;
        EXPECT_EQ(shown->drawnOpacity(), 1.0) << name << " stays disabled";
    }
    EXPECT_EQ(visible<CacheCleanupView>()->age(), CacheAge::month);
    EXPECT_EQ(visible<CacheCleanupView>()->category(), CacheCategory::attachments);
    EXPECT_FALSE(QFileInfo::exists(temp + "/open_files/ab/report.pdf"));
    ASSERT_TRUE(settleUntil([&] { return visible<CacheCleanupView>()->button()->text() == "Nothing to clear"; }));
    closeSheets();
    storage = visible<StorageManagementDesktop>();
    ASSERT_TRUE(settleUntil([&] { return storage->cacheBytes() && *storage->cacheBytes() < 1536 + 102'400; })) << "the page measured again";

    click(storage->clearButton());
    confirm("Clear");
    ASSERT_TRUE(settleUntil([&] { return snack() == "Cache cleared"; })) << snack().toStdString();
    storage = visible<StorageManagementDesktop>();
    ASSERT_TRUE(settleUntil([&] { return storage->cacheBytes().has_value(); }));
    EXPECT_TRUE(QFileInfo(temp).isDir());
    EXPECT_FALSE(QFileInfo::exists(temp + "/open_files/ab/report.pdf"));
    EXPECT_FALSE(QFileInfo::exists(temp + "/halvorn-snap-1.png"));
    EXPECT_TRUE(QFileInfo::exists(temp + "/my_downloads/keep.txt")) << "the download folder stays";
    EXPECT_TRUE(QFileInfo::exists(temp + "/chat_archive_export_7/messages.jsonl")) << "the running task's folder stays";
    EXPECT_EQ(*storage->downloadBytes(), 2048);
}

// A picture pasted into a composer lives in the temporary folder until it is sent: clearing the
// cache meanwhile leaves it, and it goes out with the next send.
TEST_F(SettingsPagesProgramTest, APastedPictureStagedInAComposerOutlivesClearingTheCacheAndIsSent)
{
    startProgram();
    signIn(kDemoPhoneA);
    temp = home.file("private-tmp");
    QDir().mkpath(temp);
    qputenv("TMPDIR", temp.toUtf8());
    openChat("Ben Demo");
    // The composer's draft is kept per chat under this id, so the same id is needed to read the
    // attachments before and after sending.
    const QString chatId = scope().read(selectedChatProvider)->sessionId;
    ComposerTextField* field = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        for (DesktopComposer* c : window().findChildren<DesktopComposer*>())
            if (c->isVisible()) field = c->bar()->field();
        return field != nullptr;
    }));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(0xCC, 0x33, 0x33));
    QGuiApplication::clipboard()->setImage(picture);
    // The paste is a key press to the field, so it takes the path of a user's Ctrl+V and reads the
    // picture from the clipboard.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QString staged;
    ASSERT_TRUE(settleUntil([&] {
        const QList<PickedFile> files = scope().read(chatComposerAttachmentDraftProvider(chatId));
        if (!files.isEmpty()) staged = files.first().path;
        return !staged.isEmpty();
    }));
    // Without this the test could pass for the wrong reason: a picture staged outside the
    // temporary folder would outlive the clean-up anyway.
    ASSERT_TRUE(staged.startsWith(temp)) << staged.toStdString();

    openWindow();
    openSection(SettingsSection::storage);
    StorageManagementDesktop* storage = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (storage = visible<StorageManagementDesktop>()) && storage->cacheBytes(); }));
    click(storage->clearButton());
    confirm("Clear");
    ASSERT_TRUE(settleUntil([&] { return snack() == "Cache cleared"; })) << snack().toStdString();
    EXPECT_TRUE(QFileInfo::exists(staged)) << "the staged picture was deleted";
    closeWindow();

    // Enter sends it: uploaded, out of the composer.
    const std::size_t uploadsBefore = fake.requests("POST", "/media/upload").size();
    // The settings window was used in between, so the field is given the focus again before Enter.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return fake.requests("POST", "/media/upload").size() > uploadsBefore; })) << "nothing uploaded";
    EXPECT_TRUE(scope().read(chatComposerAttachmentDraftProvider(chatId)).isEmpty());
}

TEST_F(SettingsPagesProgramTest, TheAvatarSwitchesReachTheChatListAndDirectChatsButLeaveGroupsTheirAvatars)
{
    startProgram();
    signIn(kDemoPhoneA);
    openChat("Demo group");
    ASSERT_FALSE(avatarRows().isEmpty()) << "a group shows its senders";
    openChat("Ben Demo");
    // The peer's avatar must be there first; otherwise its absence after the switch would prove
    // nothing.
    ASSERT_TRUE(settleUntil([&] { return !avatarRows().isEmpty(); })) << "a direct chat shows the peer's avatar at start";

    // Hiding avatars in direct chats: Ben's bubbles lose theirs, the group keeps them.
    flipAppearanceSwitch("hide-direct-avatars");
    EXPECT_EQ(scope().read(hideDirectAvatarsProvider), true);
    // Both conditions are needed: a transcript being rebuilt has no rows for a moment, and so no
    // avatars either, which would look like success.
    ASSERT_TRUE(settleUntil([&] { return avatarRows().isEmpty() && !transcriptRowKeys().isEmpty(); })) << "Ben's avatars stay";
    openChat("Demo group");
    ASSERT_TRUE(settleUntil([&] { return !avatarRows().isEmpty(); })) << "groups are unaffected";

    // Minimal avatars: the chat list and the group's avatars are drawn again in the minimal style.
    const QImage listBefore = chatListAvatars();
    ASSERT_FALSE(listBefore.isNull());
    const QRect firstAvatar = avatarRows().first();
    const QImage senderBefore = visible<TranscriptView>()->viewport()->grab(firstAvatar).toImage();
    flipAppearanceSwitch("minimal-avatars");
    EXPECT_EQ(scope().read(minimalAvatarProvider), true);
    ASSERT_TRUE(settleUntil([&] { return chatListAvatars() != listBefore; })) << "the chat list's avatars are unchanged";
    ASSERT_TRUE(settleUntil([&] {
        // The avatar's place is asked for again instead of reusing firstAvatar, as the rows may
        // have been laid out anew. The check for an empty list comes first because first() needs
        // an element.
        return !avatarRows().isEmpty() && visible<TranscriptView>()->viewport()->grab(avatarRows().first()).toImage() != senderBefore;
    })) << "the group's avatars are unchanged";

    // Both off again: the list leaves the minimal style and Ben's avatars come back.
    const QImage listMinimal = chatListAvatars();
    // Each call flips the switch once more, so both end up off as they were at the start. The
    // group is still open here, so Ben's chat has to be opened again to see his avatars.
    flipAppearanceSwitch("minimal-avatars");
    flipAppearanceSwitch("hide-direct-avatars");
    ASSERT_TRUE(settleUntil([&] { return chatListAvatars() != listMinimal; }));
    openChat("Ben Demo");
    ASSERT_TRUE(settleUntil([&] { return !avatarRows().isEmpty(); })) << "Ben's avatars are back";
}
