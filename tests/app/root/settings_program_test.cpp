// The settings window in the program's own window against the local service, as a new user
// meets it: Ada opens it with Ctrl+, edits her nickname and avatar, opens her contact card and
// the account page, looks at her devices (removing her phone) and blocked users, logs out and
// back in, and opens the agents door with Ctrl+Shift+, on the demo agent. A second case deletes
// the account. With HALVORN_SCREENS_DIR set the pages are saved.
#include "tests/app/root/program_fixture.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/widgets/shared/image_crop_view.h"
#include "app/core/widgets/shared/image_cropper_page.h"
#include "app/core/widgets/shared/qr_card.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/bind_email_pages.h"
#include "app/features/agents_cloud/presentation/pairing/create_agent_page.h"
#include "app/features/settings/presentation/account_pages.h"
#include "app/features/settings/presentation/agent_door_panes.h"
#include "app/features/settings/presentation/desktop_settings_window.h"
#include "app/features/settings/presentation/edit_profile_desktop.h"
#include "app/features/settings/presentation/my_qr_page.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"
#include "app/features/shell/presentation/side_rail.h"
#include "app/features/zandel/presentation/zandel_desktop_page.h"
#include "platform/widgets/modal_route.h"
#include "platform/async/fire_and_forget.h"
#include "platform/http/http_types.h"
#include "tests/support/fake_service/recorded_request.h"
#include "tests/support/run_task.h"
#include "tests/support/shown_snack.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

TEST(SettingsProgramCases, RunEachInItsOwnSession)
{
    // The string repeats the name of the fixture class that the TEST_F cases below use, so
    // renaming the class means changing it here as well.
    runProgramCases("SettingsProgramTest");
}

// How many pixels of the area the widget paints on a clear ground (its children included).
int inkedPixels(QWidget* w, QRect area = {})
{
    // Rendering with DrawChildren alone leaves out the window background, so on the transparent
    // image a pixel gains alpha where the widget or a child really draws something.
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A null rectangle stands for the whole widget. A given one must lie inside the widget,
    // because reading a pixel outside the image gives no defined result.
    if (area.isNull()) area = image.rect();
    int inked = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
    // loops. An alpha above 64 of 255 counts as ink, so faint antialiased edges do not.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64) ++inked;
    return inked;
}

// Takes the place of the file dialog in the avatar flow: pickImage answers with the path set
// beforehand and waits for nothing. pickAndCropAvatar puts it in use through
// ScopedAvatarImagePicker.
class PickedPicture : public AvatarImagePickerPort {
public:
    std::optional<QString> path;
    Task<std::optional<QString>> pickImage(QWidget*) override
    {
        const std::optional<QString> picked = path;
        co_return picked;
    }
};

// Shared steps for the cases below. The look-up helpers search the live widget tree on every call
// and answer null when nothing fits, so they serve both to fetch a widget and, inside settleUntil,
// to wait until it appears or goes. Pages get replaced while the window is open, so fetch a
// pointer again after a step that may rebuild its page.
class SettingsProgramTest : public ProgramFixture {
protected:
    // Null while no settings window is open in the program's window; the cases use that as the
    // sign that it has closed.
    DesktopSettingsWindow* settings() const { return DesktopSettingsWindow::openIn(&window()); }
    // Sends the press and the release straight to the focused widget, or to the window itself when
    // the focus is nowhere or in another window. A key the target does not accept climbs through
    // its parents, which is how Escape typed in a field can still reach the page around it.
    // sendEvent takes no ownership, so both events can live on the stack.
    void press(int key, Qt::KeyboardModifiers mods = {})
    {
        QWidget* focus = QApplication::focusWidget();
        QWidget* to = focus && focus->window() == &window() ? focus : &window();
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(to, &down);
        QApplication::sendEvent(to, &up);
        pause();
    }
    // Two frames of virtual time with their events, without waiting for anything.
    void pause()
    {
        // Two rounds make 32 ms on the test clock. Events are processed after each step, so that
        // work which became due in the first frame can start something that the second one carries
        // on.
        for (int frame = 0; frame < 2; ++frame) {
            clock.advance(16);
            QApplication::processEvents();
        }
    }
    // The service refuses a second code for the same phone within its resend wait.
    void signInAgain(const QString& phone)
    {
        // The wait passes on the test clock in one jump of 61 seconds, so a second sign-in with
        // the same phone costs no real minute.
        clock.advance(61'000);
        signIn(phone);
    }
    // A null widget fails the test, but the ASSERT leaves just this helper: the calling case goes
    // on with its next line. The same holds for the other void helpers here. The press lands in
    // the middle of the widget, so the middle must be visible and not covered.
    void click(QWidget* w)
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        pause();
    }
    // Finds the sidebar row by its exact label and clicks its ink, the part of the row that takes
    // the pointer. A closed window and an unknown label both end in the same failure, which prints
    // the label.
    void tapRow(const QString& label)
    {
        SettingsSidebarRow* row = settings() ? settings()->sidebar()->row(label) : nullptr;
        ASSERT_TRUE(row) << label.toStdString();
        click(row->ink());
    }
    // Hidden frames are skipped, since a dialog may stay in the widget tree after it has been
    // closed. Null therefore means that no dialog is on screen, which is what the waits after
    // Escape test.
    AppDialogFrame* dialog() const
    {
        for (auto* d : window().findChildren<AppDialogFrame*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Null when there is no visible dialog, when the dialog has no action bar, or when no button
    // carries this exact text. Waits that go on to ask isEnabled() test the pointer first for that
    // reason.
    AppButton* dialogButton(const QString& label) const
    {
        if (AppDialogFrame* d = dialog(); d && d->actionBar())
            for (AppButton* b : d->actionBar()->buttons())
                if (b->text() == label) return b;
        return nullptr;
    }
    QString snack() const { return testsupport::shownSnack(window()); }
    // The visible action row of that title inside w.
    static PanelActionRow* actionRow(QWidget* w, const QString& title)
    {
        // The title is matched against the accessible name of the row's ink, so a row is found
        // here just when assistive tools are given the same name.
        for (auto* row : w->findChildren<PanelActionRow*>())
            if (row->isVisible() && row->ink()->accessibleName() == title) return row;
        return nullptr;
    }
    // Null both without a window and when the pane's root page is of another type, so a non-null
    // answer also proves which section is showing. Pages opened on top of the root are not seen
    // here; shown() finds those.
    template <typename W> W* paneRoot() const { return settings() ? qobject_cast<W*>(settings()->pane()->rootPage()) : nullptr; }
    // Searches the whole program window, so it also finds pages and sheets that lie outside the
    // settings pane, and skips the ones that exist but are hidden.
    template <typename W> W* shown() const
    {
        for (W* w : window().findChildren<W*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Writes a plain 64 by 64 picture into the test's home and returns its path; the .png ending
    // picks the format. A second call overwrites the same file.
    QString picture()
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        const QString path = home.file("avatar.png");
        image.save(path);
        return path;
    }
    // Picks a picture through the avatar control and confirms the cropper, as the user does.
    void pickAndCropAvatar(EditProfileDesktop* profile)
    {
        // The order of these locals matters: the guard is declared after the picker it refers to
        // and so is destroyed before it. Both live until the function returns, which covers the
        // click and the wait in which the picker is asked.
        PickedPicture pick;
        pick.path = picture();
        ScopedAvatarImagePicker usePick{pick};
        click(profile->avatarPicker());
        ImageCropperPage* cropper = nullptr;
        // The cropper is looked up anew in every round, and the wait ends when its picture has
        // loaded and the Done button exists. Pressing Done earlier would confirm a crop without a
        // picture.
        ASSERT_TRUE(settleUntil([&] {
            cropper = shown<ImageCropperPage>();
            return cropper && !cropper->cropView()->loading() && cropper->findChild<AppButton*>("cropperDone");
        }));
        // This starts the upload but does not wait for it. The callers wait for the snack, since
        // one of them expects success and another a failure.
        click(cropper->findChild<AppButton*>("cropperDone"));
    }
    void openSettings(Qt::KeyboardModifiers mods)
    {
        // With Shift held, a US keyboard reports the comma key as "<". Ctrl+Shift+, is therefore
        // sent as Key_Less with both modifiers, and plain Ctrl+, as Key_Comma.
        press(mods & Qt::ShiftModifier ? Qt::Key_Less : Qt::Key_Comma, mods);
        // Waits for the window alone. The page in its pane may still be loading, so the cases wait
        // for paneRoot() before they touch it.
        ASSERT_TRUE(settleUntil([&] { return settings() != nullptr; })) << "no settings window";
    }
};

TEST_F(SettingsProgramTest, CtrlCommaOpensTheGeneralDoorWhereAdaEditsHerProfileAndVisitsHerAccount)
{
    startProgram();
    signIn(kDemoPhoneA);
    // Kept from the signed-in state for the checks on the contact link and the "IM ID" row further
    // down.
    const QString ada = scope().read(authUserIdProvider);

    // Ctrl+, : the general door on the profile, clamped inside the window.
    openSettings(Qt::ControlModifier);
    DesktopSettingsWindow* w = settings();
    // geometry() is in the parent's coordinates, so the card is compared with the parent's size.
    // In a parent 1000 pixels wide, for example, the right edge may reach 968 at most.
    const QRect card = w->geometry();
    const QSize outer = w->parentWidget()->size();
    EXPECT_GE(card.width(), 680);
    EXPECT_LE(card.width(), 820);
    EXPECT_GE(card.height(), 440);
    EXPECT_LE(card.height(), 560);
    EXPECT_GE(card.left(), 32);
    EXPECT_GE(card.top(), 32);
    EXPECT_LE(card.right(), outer.width() - 32);
    EXPECT_LE(card.bottom(), outer.height() - 32);
    EXPECT_EQ(w->closeButton()->pos(), QPoint(12, 12));
    EXPECT_EQ(w->sidebar()->width(), 240);
    EXPECT_EQ(w->pane()->x(), 241) << "a one-pixel divider";
    QStringList labels;
    // The lists are compared as a whole, so a row that is added, missing or moved fails here.
    for (SettingsSidebarRow* r : w->sidebar()->rows()) labels << r->label();
    EXPECT_EQ(labels, (QStringList{"Profile", "Account", "Devices & privacy", "Notifications", "Storage", "Language",
                                   "Appearance", "About Halvorn", "Log out"}));
    EXPECT_TRUE(w->sidebar()->row("Log out")->danger());
    EXPECT_TRUE(w->sidebar()->row("Profile")->highlighted());

    // The profile editor: filled from the user, then from GET /users/me; a space is not dirty.
    EditProfileDesktop* profile = nullptr;
    // The lambda assigns the pointer in every round, so the one left after the wait belongs to the
    // page that met the condition. Typing starts after profileLoaded(), when the answer of the GET
    // can no longer arrive in the middle of the edits.
    ASSERT_TRUE(settleUntil([&] { return (profile = paneRoot<EditProfileDesktop>()) && profile->profileLoaded(); }));
    auto* nickname = qobject_cast<QLineEdit*>(profile->nicknameRow()->field());
    ASSERT_TRUE(nickname);
    EXPECT_EQ(nickname->text(), "Ada Demo");
    EXPECT_EQ(nickname->maxLength(), 32);
    saveScreen("settings-general-light");
    nickname->setFocus();
    // Puts the caret behind the last letter with nothing selected. With a selection left over from
    // setFocus() the space would replace the name, and the editor would be dirty for another
    // reason.
    nickname->end(false);
    QTest::keyClicks(nickname, " ");
    EXPECT_FALSE(profile->dirty());
    EXPECT_FALSE(profile->saveButton()->isVisible());
    // With the whole text selected, the typed name replaces the old one and the trailing space
    // instead of being appended to them.
    nickname->selectAll();
    QTest::keyClicks(nickname, "Ada Lovelace");
    EXPECT_TRUE(profile->dirty());
    ASSERT_TRUE(settleUntil([&] { return profile->saveButton()->isVisible(); }));
    saveScreen("settings-profile-dirty");
    click(profile->saveButton());
    // Both flags have to settle: the request must have ended, and the saved text must have become
    // the new state that edits are compared with.
    ASSERT_TRUE(settleUntil([&] { return !profile->dirty() && !profile->saving(); }));
    // The body is compared as text, so the order of the keys counts too. The untouched bio goes
    // along with the nickname, here as an empty string.
    EXPECT_EQ(fake.lastRequest("PATCH", "/v1/users/me").json().dump(), R"({"nickname":"Ada Lovelace","bio":""})");
    EXPECT_TRUE(settleUntil([&] { return scope().read(authProvider).user->nickname == "Ada Lovelace"; }));
    EXPECT_EQ(snack(), "Saved");

    // The avatar: picked, cropped, uploaded, set.
    pickAndCropAvatar(profile);
    ASSERT_TRUE(settleUntil([&] { return snack() == "Avatar updated"; })) << snack().toStdString();
    EXPECT_FALSE(profile->avatarPicker()->uploading());
    EXPECT_FALSE(scope().read(authProvider).user->avatarUrl.isEmpty());
    // One key in the body shows that the avatar is set by itself: the nickname and bio in the
    // editor are not sent a second time with it.
    const Json avatarBody = fake.lastRequest("PATCH", "/v1/users/me").json();
    EXPECT_EQ(avatarBody.size(), 1u);
    EXPECT_TRUE(avatarBody.contains("avatar_url"));

    // The own contact card.
    click(profile->qrButton());
    MyQrPage* qr = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (qr = shown<MyQrPage>()) && qr->card(); }));
    EXPECT_EQ(qr->tagline(), "No tagline set");
    // Checks the link that QrCard builds from her id, not the code as drawn on the card.
    EXPECT_EQ(QrCard::userLink(ada), "halvorn://u/" + ada);
    saveScreen("settings-contact-card");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return shown<MyQrPage>() == nullptr; }));
    ASSERT_TRUE(settings()) << "Escape closed only the card";

    // The account page: Ada signed in by phone but has an e-mail address.
    tapRow("Account");
    AccountManagementDesktop* account = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (account = paneRoot<AccountManagementDesktop>()) != nullptr; }));
    EXPECT_EQ(account->rows(), (QList<std::pair<QString, QString>>{{"IM ID", ada}, {"Email", "ada@demo.invalid"}}));
    EXPECT_FALSE(account->offersBindEmail());
    saveScreen("settings-account");
    // The task cannot finish before its dialog is answered, and this test is what answers it. It
    // is therefore started without waiting, and the next line waits for the dialog instead.
    fireAndForget("test.delete", account->confirmDeleteAccount());
    ASSERT_TRUE(settleUntil([&] { return dialog() != nullptr; }));
    QLineEdit* phrase = dialog()->findChild<QLineEdit*>();
    ASSERT_TRUE(phrase);
    // Four of the six letters of DELETE: a prefix of the phrase must not enable the button.
    QTest::keyClicks(phrase, "DELE");
    EXPECT_FALSE(dialogButton("Delete")->isEnabled()) << "not before the whole phrase";
    saveScreen("settings-delete-dialog");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return dialog() == nullptr; }));
    // Looks at what the service received, so a request sent in spite of the cancelled dialog would
    // be noticed even if nothing on screen showed it.
    EXPECT_TRUE(fake.requests("DELETE", "/v1/users/me").empty());

}

TEST_F(SettingsProgramTest, WithoutAnIconThemeEveryRowOfBothDoorsAndTheMiniAppTabShowsItsIcon)
{
    // A fresh desktop: no icon theme the client could borrow from.
    QIcon::setThemeName(QStringLiteral("halvorn-no-such-theme"));
    // The theme name is set before the program starts, so icons built during the start have no
    // theme to fall back on either.
    startProgram();
    signIn(kDemoPhoneA);

    // The leading icons shown in the window: the sidebar's, the rows' and the empty states'.
    auto iconLabels = [&] {
        QList<QLabel*> out;
        for (auto* label : settings()->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            if (label->isVisible() && (name == "sidebar-icon" || name == "panel-row-icon" || name == "stateIcon")) out << label;
        }
        return out;
    };
    // Each paints ink; in the general door every action row but the licences' package rows shows one.
    auto checkIcons = [&](const QString& where, bool rowsHaveIcons = true) {
        // A blank label gives 0 inked pixels; more than 12 are asked for, so a few stray dots do
        // not pass as an icon.
        for (QLabel* label : iconLabels())
            EXPECT_GT(inkedPixels(label), 12) << where.toStdString() << ": a blank " << label->objectName().toStdString();
        for (auto* row : settings()->findChildren<PanelActionRow*>()) {
            // Walks up from the row to the top of the window. A row with the licences page among
            // its ancestors is a package row and may go without an icon.
            bool inLicences = false;
            for (QWidget* at = row; at; at = at->parentWidget()) inLicences |= qobject_cast<OpenSourceLicensesPage*>(at) != nullptr;
            // This asks only that the icon label exists; whether it paints anything is settled by
            // the loop above. Callers pass false where rows without an icon are allowed, as for
            // the agents door.
            if (rowsHaveIcons && row->isVisible() && !inLicences)
                EXPECT_TRUE(row->findChild<QLabel*>("panel-row-icon")) << where.toStdString() << ": no icon on " << row->ink()->accessibleName().toStdString();
        }
    };

    openSettings(Qt::ControlModifier);
    struct Section {
        const char* row;
        int atLeast;  // icons on the sidebar and in the page
    };
    // The sidebar alone gives nine icons, one for each of its rows, "Log out" included. So 9 asks
    // for nothing from the page itself, while 15 for "Devices & privacy" asks for six more. "Log
    // out" is not visited, because tapping it opens a dialog and not a page.
    const Section sections[] = {{"Profile", 9},       {"Account", 10},   {"Devices & privacy", 15}, {"Notifications", 9},
                                {"Storage", 12},      {"Language", 9},   {"Appearance", 10},        {"About Halvorn", 15}};
    for (const Section& section : sections) {
        tapRow(section.row);
        ASSERT_TRUE(settleUntil([&] { return settings()->pane()->rootPage() && settings()->pane()->rootPage()->isVisible(); }));
        // The result is ignored on purpose: when the icons do not arrive within this shorter
        // limit, the next line fails with the name of the section and the number found.
        settleUntil([&] { return iconLabels().size() >= section.atLeast; }, 2'000);
        EXPECT_GE(iconLabels().size(), section.atLeast) << section.row;
        checkIcons(section.row);
    }
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));

    // The agents door: My Agents, the toolbox and, expanded, its two tools.
    openSettings(Qt::ControlModifier | Qt::ShiftModifier);
    tapRow("Toolbox");
    // The tool rows exist once the toolbox is expanded, so the arrival of "Screenshot" marks the
    // end of that step.
    ASSERT_TRUE(settleUntil([&] { return settings()->sidebar()->row("Screenshot") != nullptr; }));
    // Four is My Agents, the toolbox and its two tools.
    EXPECT_GE(iconLabels().size(), 4);
    checkIcons("agents door", false);
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));

    // The mini-app tab's help link.
    auto* rail = visible<SideRail>();
    ASSERT_TRUE(rail);
    click(rail->zandelItem());
    ZandelDesktopPage* tab = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (tab = visible<ZandelDesktopPage>()) != nullptr; }));
    auto* help = tab->findChild<QuietLink*>("zandel-help");
    ASSERT_TRUE(help);
    // The link paints its text as well, and that alone would pass a count over the whole widget.
    // So just the icon's square is counted: 8 pixels from the left, centred in the height.
    EXPECT_GT(inkedPixels(help, QRect(8, (help->height() - HeaderLook::kQuietLinkIcon) / 2, HeaderLook::kQuietLinkIcon,
                                      HeaderLook::kQuietLinkIcon)),
              12)
        << "the help link's icon";
}

TEST_F(SettingsProgramTest, APhoneUserAddsAnEmailAndHisEmptyAgentsDoorRegistersFromTheHoverPlus)
{
    startProgram();
    const QString phone = QStringLiteral("+15550100077");
    signIn(phone);

    // A new account by phone: "Phone number" and "Add email"; binding ends with "Email added".
    openSettings(Qt::ControlModifier);
    tapRow("Account");
    AccountManagementDesktop* account = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (account = paneRoot<AccountManagementDesktop>()) != nullptr; }));
    // value(1) gives an empty pair when the list is too short, so a missing row fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(account->rows().value(1), (std::pair<QString, QString>{"Phone number", phone}));
    ASSERT_TRUE(account->offersBindEmail());
    click(actionRow(account, "Add email")->ink());
    BindEmailPage* page = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (page = shown<BindEmailPage>()) != nullptr; }));
    QTest::keyClicks(page->emailField(), "phone.user@example.org");
    // The button becomes enabled after the address has been typed; a click before that would do
    // nothing.
    ASSERT_TRUE(settleUntil([&] { return page->sendButton()->isEnabled(); }));
    click(page->sendButton());
    BindEmailVerifyPage* verify = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (verify = shown<BindEmailVerifyPage>()) != nullptr; }));
    // The code is read from the local service, which stands where the mailbox would be. It is
    // checked before it is used, because no code would mean that the request never got there.
    const std::optional<QString> code = service->lastCode("phone.user@example.org");
    ASSERT_TRUE(code);
    // Nothing is clicked afterwards: entering the last digit has to submit the code by itself.
    QTest::keyClicks(verify->cells()->field(), *code);
    ASSERT_TRUE(settleUntil([&] { return snack() == "Email added"; })) << snack().toStdString();
    // The account page is fetched again in every round, since the new address may have replaced
    // the page that the old pointer refers to.
    ASSERT_TRUE(settleUntil([&] { return (account = paneRoot<AccountManagementDesktop>()) && !account->offersBindEmail(); }))
        << "the offer goes once the address is there";
    EXPECT_EQ(scope().read(authProvider).user->email, "phone.user@example.org");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));

    // The agents door of a user without agents: expanding turns the chevron in 150 ms and says "No Agents".
    openSettings(Qt::ControlModifier | Qt::ShiftModifier);
    tapRow("My Agents");
    // A QPointer turns null if the row is rebuilt and its chevron deleted, so the check below
    // fails cleanly instead of reading a dead widget.
    const QPointer<SidebarChevron> turning = settings()->sidebar()->row("My Agents")->findChild<SidebarChevron*>();
    ASSERT_TRUE(turning);
    // The click in tapRow moved the clock by two frames, 32 of the 150 ms, so the turn must be
    // under way but not complete.
    EXPECT_GT(turning->turn(), 0.0);
    EXPECT_LT(turning->turn(), 1.0) << "the chevron turns, it does not jump";
    settle(160);
    // The chevron is looked up again, because the sidebar may have rebuilt its rows in the
    // meantime.
    EXPECT_DOUBLE_EQ(settings()->sidebar()->row("My Agents")->findChild<SidebarChevron*>()->turn(), 1.0) << "turned within 150 ms";
    auto shownLabel = [&](const QString& text) {
        for (auto* label : settings()->sidebar()->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    };
    ASSERT_TRUE(settleUntil([&] { return shownLabel("No Agents"); })) << "an empty list says so";

    // The plus shows only under the pointer, and registers an agent.
    SettingsSidebarRow* agentsRow = settings()->sidebar()->row("My Agents");
    QWidget* plus = nullptr;
    // The button is searched by its accessible name without asking for visibility, since it is
    // normally hidden at this point and shows up on hover.
    for (auto* b : agentsRow->findChildren<QToolButton*>())
        if (b->accessibleName() == "Register Agent") plus = b;
    ASSERT_TRUE(plus);
    // The tap on the row left the pointer above it, so the pointer goes to the pane first;
    // otherwise the hidden state could not be seen.
    QTest::mouseMove(settings()->pane(), settings()->pane()->rect().center());
    ASSERT_TRUE(settleUntil([&] { return !plus->isVisible(); })) << "hidden away from the pointer";
    QTest::mouseMove(agentsRow->ink(), agentsRow->ink()->rect().center());
    ASSERT_TRUE(settleUntil([&] { return plus->isVisible(); })) << "the plus shows under the pointer";
    // The pointer passes from the row's ink to the button here. If showing the plus depended on
    // the ink alone, it would vanish just before it could be clicked.
    QTest::mouseMove(plus, plus->rect().center());
    pause();
    ASSERT_TRUE(plus->isVisible()) << "moving onto the plus keeps it";
    click(plus);
    ASSERT_TRUE(settleUntil([&] { return shown<CreateAgentPage>() != nullptr; })) << "the plus opens the registration";
}

TEST_F(SettingsProgramTest, WhenTheServiceRefusesThePagesStayAndSaySo)
{
    startProgram();
    signIn(kDemoPhoneA);
    openSettings(Qt::ControlModifier);

    // The avatar upload fails: the error snack and no spinner left.
    EditProfileDesktop* profile = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (profile = paneRoot<EditProfileDesktop>()) && profile->profileLoaded(); }));
    // The refusal is set up after the sign-in and for this one endpoint, so everything before it
    // works as usual. Replies are registered without the /v1 that recorded paths carry. The flow
    // already stops when it asks where to upload to.
    fake.rest("POST", "/files/upload-url").reply(FakeResponse::body(envelope(503, "storage unavailable", nullptr), 503));
    pickAndCropAvatar(profile);
    // Just the beginning is compared, because the cause follows after the colon.
    ASSERT_TRUE(settleUntil([&] { return snack().startsWith("Couldn't update avatar: "); })) << snack().toStdString();
    EXPECT_FALSE(profile->avatarPicker()->uploading());
    EXPECT_TRUE(scope().read(authProvider).user->avatarUrl.isEmpty()) << "nothing set";

    // Deleting the account fails: only the loader closes, the user stays signed in.
    fake.rest("DELETE", "/users/me").reply(FakeResponse::body(envelope(503, "try later", nullptr), 503));
    tapRow("Account");
    AccountManagementDesktop* account = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (account = paneRoot<AccountManagementDesktop>()) != nullptr; }));
    // Goes through the row as the user would; the other cases that open this dialog call
    // confirmDeleteAccount() directly.
    click(actionRow(account, "Delete account permanently")->ink());
    ASSERT_TRUE(settleUntil([&] { return dialog() != nullptr; }));
    QTest::keyClicks(dialog()->findChild<QLineEdit*>(), "DELETE");
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Delete") && dialogButton("Delete")->isEnabled(); }));
    click(dialogButton("Delete"));
    ASSERT_TRUE(settleUntil([&] { return snack() == "Couldn't delete your account. Please try again later."; })) << snack().toStdString();
    EXPECT_TRUE(scope().read(authProvider).isAuthenticated);
    ASSERT_TRUE(settings()) << "the window stays";
    // The tap doubles as a check: a loader still lying over the window would catch the click, and
    // the pane would stay on the account page.
    tapRow("Profile");
    ASSERT_TRUE(settleUntil([&] { return paneRoot<EditProfileDesktop>() != nullptr; })) << "no loader left over the window";

    // Removing the phone fails: the detail page stays with its snack and the list keeps the phone.
    fake.rest("DELETE", "/devices/dev_demo_ada_phone").reply(FakeResponse::body(envelope(503, "try later", nullptr), 503));
    openDeviceList(settings(), scope());
    DeviceListDesktop* devices = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (devices = shown<DeviceListDesktop>()) && devices->rowTexts().size() == 2; }));
    // Row 0 is the device in use and row 1 the phone, the order that the case about removing it
    // checks.
    click(devices->rowWidgets()[1]);
    DeviceDetailDesktop* detail = nullptr;
    // The page can be visible before its remove row is, so the wait asks for both.
    ASSERT_TRUE(settleUntil([&] { return (detail = shown<DeviceDetailDesktop>()) && actionRow(detail, "Remove this device"); }));
    click(actionRow(detail, "Remove this device")->ink());
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Remove") != nullptr; }));
    click(dialogButton("Remove"));
    ASSERT_TRUE(settleUntil([&] { return snack() == "Couldn't remove the device. Please try again later."; })) << snack().toStdString();
    // Comparing the pointers shows that it is the same page, not a new one opened after the
    // failure.
    EXPECT_EQ(shown<DeviceDetailDesktop>(), detail) << "the page stays";
    EXPECT_EQ(devices->rowTexts().size(), 2);
}

// A name saved as the window closes: once the service answers, her own profile as the views
// show it is read again although the page has gone.
TEST_F(SettingsProgramTest, ANameSavedAsTheWindowClosesStillRefreshesWhatShowsIt)
{
    // The service is replaced before startProgram(), so the program meets the slow one from its
    // first request. The demo option has to be given again, since these options are new and Ada
    // comes from the demo data. The delay leaves room to close the window while the save is under
    // way.
    service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true, .profileUpdateDelayMs = 5'000});
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = scope().read(authUserIdProvider);
    // Her own profile, as a view that shows it keeps it.
    ProviderSubscription shown = scope().listen(userProfileProvider(ada), [](const AsyncValue<UserProfile>&) {});
    // Gives an empty string while the profile has no value, so the waits simply go on during
    // loading.
    const auto shownName = [&] {
        const AsyncValue<UserProfile> profile = scope().read(userProfileProvider(ada));
        return profile.hasValue() ? profile.value()->name : QString();
    };
    ASSERT_TRUE(settleUntil([&] { return shownName() == "Ada Demo"; }));
    openSettings(Qt::ControlModifier);
    EditProfileDesktop* profile = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (profile = paneRoot<EditProfileDesktop>()) && profile->profileLoaded(); }));
    // This pointer turns null when the page is deleted, which lets the test prove that the page is
    // gone before the answer comes.
    const QPointer<EditProfileDesktop> page = profile;
    auto* nickname = qobject_cast<QLineEdit*>(profile->nicknameRow()->field());
    ASSERT_TRUE(nickname);
    nickname->setFocus();
    nickname->selectAll();
    QTest::keyClicks(nickname, "Ada Lovelace");
    ASSERT_TRUE(settleUntil([&] { return profile->saveButton()->isVisible(); }));
    click(profile->saveButton());
    // The save's own request: the sign-in reports the locale to the same path, at its own time.
    const auto nameSaves = [&] {
        size_t saves = 0;
        for (const RecordedRequest& r : fake.requests("PATCH", "/v1/users/me"))
            if (r.json().contains("nickname")) ++saves;
        return saves;
    };
    // The window may be closed only once the request has reached the service. Closing it sooner
    // would leave open whether the save was sent at all.
    ASSERT_TRUE(settleUntil([&] { return nameSaves() == 1; }));
    click(settings()->findChild<ModalCloseButton*>());
    // The limit of 2'000 stays well below the 5'000 of the delayed answer, so a window that waits
    // for its save to finish fails here.
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }, 2'000)) << "the window closes before the answer";
    // The closed window is deleted once the loop that closed it is left, as the program's own
    // loop does after the click; these nested waits may never leave it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(page.isNull()) << "the page goes with its window before the answer";
    // The signed-in user and the profile by id are two separate states. The first must carry the
    // new name, and the next line then checks that the second follows.
    ASSERT_TRUE(settleUntil([&] { return scope().read(authProvider).user->nickname == "Ada Lovelace"; }));
    EXPECT_TRUE(settleUntil([&] { return shownName() == "Ada Lovelace"; })) << "her profile still reads " << shownName().toStdString();
}

TEST_F(SettingsProgramTest, AdaRemovesHerPhoneAndUnblocksIvoFromTheWindow)
{
    startProgram();
    signIn(kDemoPhoneA);
    openSettings(Qt::ControlModifier);

    // Devices, as the privacy page opens them: this one first, then her phone.
    openDeviceList(settings(), scope());
    DeviceListDesktop* devices = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (devices = shown<DeviceListDesktop>()) && devices->rowTexts().size() == 2; }));
    // The texts of a row come in the order name, fingerprint, last activity; value() gives an
    // empty string for a missing one.
    EXPECT_EQ(devices->rowTexts()[0].value(0), "Linux (current)");
    EXPECT_EQ(devices->rowTexts()[1].value(0), "Android");
    EXPECT_EQ(devices->rowTexts()[1].value(1), "Fingerprint 5f3a 91c2 0be4 7d18");
    EXPECT_TRUE(devices->rowTexts()[1].value(2).startsWith("Last active ")) << devices->rowTexts()[1].join('|').toStdString();
    saveScreen("settings-devices");
    click(devices->rowWidgets()[1]);
    DeviceDetailDesktop* detail = nullptr;
    // The fingerprint text depends on whether encryption is on, so the test waits until that is
    // known before it reads the text.
    ASSERT_TRUE(settleUntil([&] { return (detail = shown<DeviceDetailDesktop>()) && detail->encryptionKnown(); }));
    EXPECT_EQ(detail->fingerprintText(), "Encryption not enabled") << "encryption is off on this device";
    EXPECT_TRUE(detail->offersRemove());
    saveScreen("settings-device-detail");
    // remove() asks for confirmation first, so it is started without waiting and the dialog is
    // answered below.
    fireAndForget("test.remove", detail->remove());
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Remove") != nullptr; }));
    click(dialogButton("Remove"));
    // The list lies under the detail page and stays alive, so its pointer can still be used to see
    // the row go.
    ASSERT_TRUE(settleUntil([&] { return devices->rowTexts().size() == 1; }));
    EXPECT_EQ(fake.requests("DELETE", "/v1/devices/dev_demo_ada_phone").size(), 1u);
    EXPECT_EQ(snack(), "Device removed");
    click(devices->rowWidgets()[0]);
    ASSERT_TRUE(settleUntil([&] { return (detail = shown<DeviceDetailDesktop>()) != nullptr; }));
    EXPECT_FALSE(detail->offersRemove()) << "no removal of this device";
    // The first Escape closes the detail page and the second the list. A third would close the
    // settings window, which the next step still needs.
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return shown<DeviceListDesktop>() == nullptr; }));

    // Blocked users: Ivo, unblocked.
    openBlockedUsers(settings(), scope());
    BlockedUsersDesktop* blocked = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (blocked = shown<BlockedUsersDesktop>()) && blocked->names() == QStringList{"Ivo Demo"}; }));
    saveScreen("settings-blocked-users");
    AppButton* unblock = nullptr;
    // The button is searched in a loop because it may appear later than the name. Ivo is the sole
    // entry, so there is no question whose button it is.
    ASSERT_TRUE(settleUntil([&] {
        for (AppButton* b : blocked->findChildren<AppButton*>())
            if (b->isVisible() && b->text() == "Unblock") unblock = b;
        return unblock != nullptr;
    }));
    click(unblock);
    ASSERT_TRUE(settleUntil([&] { return blocked->empty(); }));
    EXPECT_EQ(snack(), "Unblocked");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return shown<BlockedUsersDesktop>() == nullptr; }));

    // Both doors in the dark theme.
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));
    // Runs the change to its end before the window is opened, so the pages are built in the dark
    // theme from the start.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    openSettings(Qt::ControlModifier);
    saveScreen("settings-general-dark");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));
    openSettings(Qt::ControlModifier | Qt::ShiftModifier);
    saveScreen("settings-agents-dark");

}

TEST_F(SettingsProgramTest, AdaLogsOutAndBackInAndCtrlShiftCommaOpensTheAgentsDoor)
{
    startProgram();
    signIn(kDemoPhoneA);
    openSettings(Qt::ControlModifier);

    // Log out: cancelling keeps everything, confirming lands on the welcome page.
    tapRow("Log out");
    // Tapping this row opens a dialog and leaves the session alone; it ends only after the
    // dialog's own button is clicked.
    ASSERT_TRUE(settleUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->titleLabel()->text(), "Log out");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return dialog() == nullptr; }));
    EXPECT_TRUE(settings());
    EXPECT_TRUE(scope().read(authProvider).isAuthenticated);
    tapRow("Log out");
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Log out") != nullptr; }));
    click(dialogButton("Log out"));
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr && !scope().read(authProvider).isAuthenticated; }));
    // The move to the welcome page follows the end of the session, so it gets a wait of its own.
    ASSERT_TRUE(settleUntil([&] { return router().path() == app_paths::welcome; })) << router().path().toStdString();

    // Back in, Ctrl+Shift+, : the agents door on its landing with the demo agent counted.
    signInAgain(kDemoPhoneA);
    openSettings(Qt::ControlModifier | Qt::ShiftModifier);
    DesktopSettingsWindow* w = settings();
    EXPECT_EQ(w->model().door(), SettingsDoor::agents);
    EXPECT_EQ(w->model().selected(), SettingsSection::agents);
    AgentDetailRoot* agents = nullptr;
    // The pane's root is the same type for the landing and for an agent's page, so the type alone
    // is not enough and shown() tells which one is up.
    ASSERT_TRUE(settleUntil([&] { return (agents = paneRoot<AgentDetailRoot>()) && agents->shown() == AgentDetailRoot::Shown::landing; }));
    auto* landing = qobject_cast<AgentDoorLanding*>(agents->content());
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->counts().value(0), (std::pair<QString, QString>{"My Agents", "1"}));
    EXPECT_EQ(landing->counts().last(), (std::pair<QString, QString>{"Toolbox", "2"}));
    saveScreen("settings-agents-light");
    // Once the old root is deleted, this pointer becomes null and differs from any new page, even
    // if the new one was given the same address. A plain pointer could then compare equal by
    // chance.
    const QPointer<AgentDetailRoot> collapsedRoot = agents;
    tapRow("My Agents");
    ASSERT_TRUE(settleUntil([&] { return paneRoot<AgentDetailRoot>() && paneRoot<AgentDetailRoot>() != collapsedRoot.data(); }))
        << "expanding starts the pane over";
    // The root is fetched in every round, because expanding replaces it and the new one may reach
    // the agent's page a little later.
    ASSERT_TRUE(settleUntil([&] {
        AgentDetailRoot* root = paneRoot<AgentDetailRoot>();
        return root && root->shown() == AgentDetailRoot::Shown::manage;
    }));
    EXPECT_TRUE(scope().read(selectedAgentIdProvider).has_value());
    QStringList agentRows;
    for (SettingsSidebarRow* r : settings()->sidebar()->rows()) agentRows << r->label();
    // Only the first and last rows are fixed here; the agent's rows lie between them.
    EXPECT_EQ(agentRows.value(0), "My Agents");
    EXPECT_EQ(agentRows.last(), "Toolbox");
    saveScreen("settings-agents-expanded-light");
    press(Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));

    // The agent stays selected, so the next agents door opens with the list expanded.
    openSettings(Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(settings()->model().agentsExpanded());
    // Closes with the button this time, where the steps above used Escape.
    click(settings()->closeButton());
    ASSERT_TRUE(settleUntil([&] { return settings() == nullptr; }));
}

TEST_F(SettingsProgramTest, DeletingTheAccountSignsOutWithoutARevokeAndTheIdIsGone)
{
    startProgram();
    signIn(kDemoPhoneA);
    // Read before the deletion, as the old id is needed later to show that the service no longer
    // knows it.
    const QString ada = scope().read(authUserIdProvider);
    openSettings(Qt::ControlModifier);
    tapRow("Account");
    AccountManagementDesktop* account = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (account = paneRoot<AccountManagementDesktop>()) != nullptr; }));
    fireAndForget("test.delete", account->confirmDeleteAccount());
    ASSERT_TRUE(settleUntil([&] { return dialog() != nullptr; }));
    // Lower case and surrounding spaces are accepted, so " delete " counts as the whole phrase
    // while "DELE" does not.
    QTest::keyClicks(dialog()->findChild<QLineEdit*>(), " delete ");
    ASSERT_TRUE(settleUntil([&] { return dialogButton("Delete") && dialogButton("Delete")->isEnabled(); }));
    click(dialogButton("Delete"));
    ASSERT_TRUE(settleUntil([&] { return !scope().read(authProvider).isAuthenticated && settings() == nullptr; }));
    ASSERT_TRUE(settleUntil([&] { return router().path() == app_paths::welcome; })) << router().path().toStdString();
    // The realtime connection takes a new token before it connects; a delete refused under the
    // old one meanwhile is repeated once with the new one, so a second request is that repeat only.
    const std::vector<testsupport::RecordedRequest> deletes = fake.requests("DELETE", "/v1/users/me");
    ASSERT_GE(deletes.size(), 1u);
    ASSERT_LE(deletes.size(), 2u);
    if (deletes.size() == 2)
        EXPECT_NE(deletes[0].headers.value("Authorization"), deletes[1].headers.value("Authorization"))
            << "the account was deleted twice, not repeated under a new token";
    EXPECT_TRUE(fake.requests("POST", "/v1/auth/logout").empty()) << "nothing to revoke";

    // Signing in with the same phone makes a new account; the old id answers 404.
    signInAgain(kDemoPhoneA);
    EXPECT_NE(scope().read(authUserIdProvider), ada);
    // The lookup is not awaited and may outlive the wait if the answer is late, so the place for
    // its result is shared by the coroutine and the test instead of living on the stack.
    auto code = std::make_shared<std::optional<int64_t>>();
    const auto lookUp = [&](const QString& id) {
        // Without the reset the result of the previous lookup would end the wait at once: after
        // "me" has given 0, the lookup of the old id would report 0 too.
        code->reset();
        // The lambda captures nothing and gets what it needs as parameters. Its closure is a
        // temporary that is gone after this statement, while the coroutine keeps its own copies of
        // the parameters for as long as it runs.
        fireAndForget("test.lookup", [](ProviderContainer* s, QString id, std::shared_ptr<std::optional<int64_t>> out) -> Task<void> {
            try {
                // The outcome becomes one number: 0 for an answer, the code of an ApiException,
                // the status of an HttpError, and -1 for a failure without a status or of another
                // kind.
                Task<Json> fetching = s->read(apiClientProvider)->get("/users/" + id);
                co_await std::move(fetching);
                *out = 0;
            } catch (const ApiException& e) {
                *out = e.code();
            } catch (const HttpError& e) {
                *out = e.statusCode().value_or(-1);
            } catch (...) {
                *out = -1;
            }
        }(&scope(), id, code));
        // Tells whether an outcome arrived in time; which one it was is in code, so the callers
        // check both.
        return settleUntil([&] { return code->has_value(); });
    };
    // The new session is the one in use: the old one's calls refused around the sign-in end
    // nothing of it.
    ASSERT_TRUE(lookUp("me"));
    // The first star goes through the shared pointer and the second through the optional, which
    // the line above has shown to hold a value.
    EXPECT_EQ(**code, 0);
    ASSERT_TRUE(lookUp(ada));
    EXPECT_EQ(**code, 404);
    // A 404 for someone's id must not be taken for the end of her own session.
    EXPECT_TRUE(scope().read(authProvider).isAuthenticated);
}

} // namespace
