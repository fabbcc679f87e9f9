// History transfer's door in the program's own window against the local service: the privacy
// page's "Sync history from another device" opens the device picker, which lists Ada's other
// device (her phone, last seen an hour ago) as offline and offers nothing to start.
// With HALVORN_SCREENS_DIR set the picker is saved there.
#include "tests/app/root/program_fixture.h"

#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/history_sync/presentation/sync_history_desktop.h"
#include "app/features/privacy/presentation/privacy_settings_page.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/l10n/app_localizations.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace testsupport;

namespace {

TEST(HistorySyncProgramCases, RunEachInItsOwnSession) { runProgramCases("HistorySyncProgramTest"); }

class HistorySyncProgramTest : public ProgramFixture {
protected:
    static void tap(QWidget* w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    static SyncHistoryDesktop* openPicker()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (SyncHistoryDesktop* p : top->findChildren<SyncHistoryDesktop*>())
                if (p->isVisible()) return p;
        return nullptr;
    }
};

TEST_F(HistorySyncProgramTest, ThePrivacyPageOpensTheDevicePicker)
{
    service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true});
    startProgram();
    signIn(kDemoPhoneA);
    // Ctrl+, opens the settings window; its "Devices & privacy" row shows the page.
    QTest::keyClick(&root(), Qt::Key_Comma, Qt::ControlModifier);
    DesktopSettingsWindow* settings = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (settings = DesktopSettingsWindow::openIn(&window())) != nullptr; }));
    SettingsSidebarRow* section = settings->sidebar()->row(settingsSectionTitle(SettingsSection::privacySecurity));
    ASSERT_TRUE(section);
    tap(section->ink());
    PrivacySettingsPage* page = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (page = visible<PrivacySettingsPage>()) != nullptr; }));
    PanelActionRow* door = nullptr;
    for (PanelActionRow* row : page->actionRows())
        if (row->titleLabel()->text() == appL10n().syncHistoryEntry()) door = row;
    ASSERT_TRUE(door);
    tap(reinterpret_cast<QWidget*>(door->ink()));

    SyncHistoryDesktop* picker = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (picker = openPicker()) && picker->rowOf("dev_demo_ada_phone"); }));
    QWidget* phone = picker->rowOf("dev_demo_ada_phone");
    EXPECT_EQ(phone->findChild<QLabel*>("history-device-label")->text(), "Android · dev_demo_ada_phone");
    EXPECT_EQ(phone->findChild<QLabel*>("history-device-status")->text(), appL10n().historySyncOfflineNeedOnline());
    EXPECT_FALSE(picker->encryptionOn()) << "a new account starts without encryption";
    // The notice follows the encryption state, which may still be on its way.
    EXPECT_TRUE(settleUntil([&] {
        PlaintextSyncNotice* notice = picker->findChild<PlaintextSyncNotice*>();
        return notice && notice->isVisible();
    })) << "no plaintext notice over the picker";
    tap(phone);
    EXPECT_FALSE(picker->selected()) << "an offline device cannot be chosen";
    EXPECT_TRUE(picker->startButton()->disabledLook());
    // The picker sits over the settings window, not the main one.
    if (const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !dir.isEmpty()) {
        settle(400, 300);
        picker->window()->grab().save(dir + "/history-sync-picker-from-privacy.png");
    }
}

} // namespace
