// "Who is this" in the program's own window against the local service, as a new user meets it:
// Ada opens Ben's chat, "Details", sets a remark, mutes him and goes back; clicks Ben's avatar
// in "Demo group" and goes on to his profile with "View details"; opens the group's page and a
// stranger's and an agent's profile from its members; opens the deleted account's profile and
// her own agent's. With HALVORN_SCREENS_DIR set the pages are saved.
#include "tests/app/root/program_fixture.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/locale_provider.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/shell/tolvek_app.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/widgets/shared/mute_switch_tile.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/contacts/logic/friend_display_providers.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/features/groups/presentation/group_member_grid.h"
#include "app/features/profile/presentation/avatar_popover.h"
#include "app/features/profile/presentation/peer_dnd_page.h"
#include "app/features/profile/presentation/user_profile_page.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/run_task.h"
#include "platform/http/http_client.h"
#include "tests/support/shown_snack.h"
#include "tests/support/stand_in_opener.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

TEST(ProfileProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("ProfileProgramTest");
}

class ProfileProgramTest : public ProgramFixture {
protected:
    // A press where the row's ink takes it.
    void clickRowIn(QWidget* holder)
    {
        for (DesktopRowInk* ink : holder->findChildren<DesktopRowInk*>())
            if (ink->isVisible()) return click(ink);
        ADD_FAILURE() << "no row in " << holder->objectName().toStdString();
    }
    QString idOf(const QString& phone) const { return service->userIdByPhone(phone).value_or(QString()); }
    // The shown page's tiles, top to bottom, by their names.
    static QStringList tilesOf(UserProfilePage* page)
    {
        QStringList out;
        QList<QWidget*> tiles;
        for (QWidget* w : page->findChildren<QWidget*>())
            if (w->objectName().startsWith("profile-tile-") && w->isVisible()) tiles << w;
        std::sort(tiles.begin(), tiles.end(), [page](QWidget* a, QWidget* b) {
            return a->mapTo(page, QPoint()).y() < b->mapTo(page, QPoint()).y();
        });
        for (QWidget* w : tiles) out << w->objectName().mid(int(strlen("profile-tile-")));
        return out;
    }
    static QString textOf(QWidget* in, const char* name)
    {
        for (QLabel* l : in->findChildren<QLabel*>(QString::fromLatin1(name)))
            if (l->isVisible()) return l->text();
        return {};
    }
    AppSnackBar* snack(const QString& text) const { return testsupport::shownSnackBar(window(), text); }
    // Opens a listed conversation and its launcher, and picks the launcher's "Details".
    void openDetailsOf(const QString& title)
    {
        QString chatId;
        ASSERT_TRUE(settleUntil([&] {
            return clickChatListRow([&](const ChatListRow& r) { return r.title == title && !(chatId = r.id).isEmpty(); });
        })) << title.toStdString();
        ChatRoomPage* room = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            return (room = visible<ChatRoomPage>()) && room->args().sessionId == chatId && room->menuButton()->isVisible();
        }));
        click(room->menuButton());
        ConversationLauncherCard* card = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (card = openConversationLauncherCard(&window())) && !card->grid()->tileWidgets().isEmpty(); }));
        for (QWidget* tile : card->grid()->tileWidgets())
            if (tile->accessibleName() == appL10n().convToolsDetailsTile()) return click(tile);
        FAIL() << "no Details tile";
    }
    // "Demo group" from the list, then its launcher's first tile: the group's page.
    void openDemoGroupPage()
    {
        ASSERT_TRUE(settleUntil([&] { return clickChatListRow([](const ChatListRow& r) { return r.title == "Demo group"; }); }));
        ChatRoomPage* room = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (room = visible<ChatRoomPage>()) && room->args().isGroup && room->menuButton()->isVisible(); }));
        click(room->menuButton());
        ConversationLauncherCard* launcher = nullptr;
        ASSERT_TRUE(settleUntil([&] { return (launcher = openConversationLauncherCard(&window())) && !launcher->grid()->tileWidgets().isEmpty(); }));
        click(launcher->grid()->tileWidgets().front());
    }
    UserProfilePage* shownProfile(UserProfilePage::Shown shown)
    {
        UserProfilePage* page = nullptr;
        // Shown once its name is on screen (a view built after the page shows appears a turn later).
        EXPECT_TRUE(settleUntil([&] {
            if (!(page = top<UserProfilePage>()) || page->shown() != shown) return false;
            QWidget* name = page->findChild<QWidget*>("profile-name");
            return shown == UserProfilePage::Shown::error || (name && name->isVisible());
        }));
        return page;
    }
    void closeSheets()
    {
        for (int i = 0; i < 4 && sheet(); ++i) {
            escape();
            settle(600);
        }
        ASSERT_EQ(sheet(), nullptr);
    }
};

TEST_F(ProfileProgramTest, AdaNamesAndMutesBenFromHisChatsDetails)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = idOf(kDemoPhoneB);

    // Ben's chat, "Details": a friend's profile in a sheet titled "Details".
    openDetailsOf("Ben Demo");
    UserProfilePage* page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    EXPECT_EQ(sheet()->controller()->title(), appL10n().chatProfile());
    EXPECT_EQ(page->peerId(), ben);
    // Nothing friend-only shows before the friends list is in; then the friend's tiles in order.
    EXPECT_TRUE(settleUntil([&] { return tilesOf(top<UserProfilePage>()) == QStringList{"startChat", "doNotDisturb", "reportOrBlock", "deleteFriend"}; }))
        << tilesOf(top<UserProfilePage>()).join(", ").toStdString();
    page = top<UserProfilePage>();
    EXPECT_TRUE(settleUntil([&] { return window().findChild<QWidget*>("profile-share") != nullptr; })) << "the share button sits in the bar";
    saveScreen("profile-friend-light");

    // The remark: "Set remark", then the name follows the saved remark.
    auto* remark = page->findChild<AppButton*>("profile-remark-line");
    ASSERT_TRUE(remark);
    click(remark);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) != nullptr; }));
    QTest::keyClicks(field, "Benny");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return snack(appL10n().profileRemarkSaved()) != nullptr; }));
    const std::vector<RecordedRequest> puts = fake.requests("PUT", "/v1/friendships/" + ben + "/remark");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().json().value("remark", std::string()), "Benny");
    // The page is built again with the remark: wait for the whole new one.
    EXPECT_TRUE(settleUntil([&] {
        page = top<UserProfilePage>();
        const auto* line = page ? page->findChild<AppButton*>("profile-remark-line") : nullptr;
        const auto* dndTile = page ? page->findChild<QWidget*>("profile-tile-doNotDisturb") : nullptr;
        return textOf(page, "profile-name") == "Benny" && line && line->text() == appL10n().profileRemarkNicknameLine("Ben Demo") &&
               dndTile && dndTile->isVisible();
    })) << "the name follows the remark, and the remark line names the nickname";
    ASSERT_TRUE(page);

    // Do not disturb: the sub-page's mute switch mutes the chat, and the summary says so.
    clickRowIn(page->findChild<QWidget*>("profile-tile-doNotDisturb"));
    PeerDndSubPage* dnd = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (dnd = top<PeerDndSubPage>()) != nullptr; }));
    EXPECT_EQ(sheet()->controller()->title(), appL10n().profileDnd());
    auto* mute = dnd->findChild<MuteSwitchTile*>();
    ASSERT_TRUE(mute) << "Ben's chat is listed, so its mute switch is there";
    click(mute->toggle());
    ASSERT_TRUE(settleUntil([&] { return mute->muted(); }));
    saveScreen("profile-dnd");
    escape();
    ASSERT_TRUE(settleUntil([&] { return (page = top<UserProfilePage>()) != nullptr; }));
    ASSERT_TRUE(settleUntil([&] {
        QWidget* tile = top<UserProfilePage>()->findChild<QWidget*>("profile-tile-doNotDisturb");
        for (QLabel* l : tile ? tile->findChildren<QLabel*>() : QList<QLabel*>())
            if (l->text() == appL10n().profileDndMessagesOn()) return true;
        return false;
    }));
    closeSheets();

    // The same friend in the dark theme.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    openDetailsOf("Benny");
    ASSERT_TRUE(shownProfile(UserProfilePage::Shown::content));
    saveScreen("profile-friend-dark");
    closeSheets();
}

TEST_F(ProfileProgramTest, AdaOpensBensCardInTheGroupAndItsMembersProfiles)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = idOf(kDemoPhoneB);
    UserProfilePage* page = nullptr;

    // "Demo group": Ben's avatar beside his message opens the card with "View details" only.
    ASSERT_TRUE(settleUntil([&] { return clickChatListRow([](const ChatListRow& r) { return r.title == "Demo group"; }); }));
    ChatRoomPage* room = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (room = visible<ChatRoomPage>()) && room->args().sessionId != QString() && room->args().isGroup; }));
    TranscriptView* view = room->transcript()->view();
    QSignalSpy tapped(view, &TranscriptView::avatarActivated);
    AvatarCard* card = nullptr;
    // Each sender's avatar in turn until Ben's card shows (another sender's card closes on Escape).
    const auto tryRows = [&] {
        for (auto [key, rect] : view->realisedRowGeometry().asKeyValueRange()) {
            const auto* layout = view->realisedLayout(key);
            if (!layout || layout->avatarRect().isNull()) continue;
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.topLeft() + layout->avatarRect().center());
            QApplication::processEvents();
            card = window().findChild<AvatarCard*>();
            if (card && card->authorId() == ben) return true;
            if (card) {
                escape();
                settleUntil([&] { return window().findChild<AvatarCard*>() == nullptr; }, 2'000);
            }
        }
        card = nullptr;
        return false;
    };
    // Tried from the test's own loop, not inside a wait: the tries click and wait themselves.
    for (int attempt = 0; attempt < 20 && !tryRows(); ++attempt) settle(200);
    ASSERT_TRUE(card) << "rows " << view->realisedRowGeometry().size() << ", avatar taps " << tapped.size();
    ASSERT_TRUE(settleUntil([&] { return card->findChild<AppButton*>("avatar-card-view") && card->isVisible(); }));
    EXPECT_EQ(card->width(), 320);
    EXPECT_EQ(card->findChild<AppButton*>("avatar-card-send"), nullptr);
    EXPECT_EQ(card->findChild<AppButton*>("avatar-card-more"), nullptr);
    settle(300); // the fade
    saveScreen("avatar-card");
    QPointer<AvatarCard> shownCard(card);
    click(card->findChild<AppButton*>("avatar-card-view"));
    page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->peerId(), ben);
    EXPECT_TRUE(shownCard.isNull()) << "the card closed first";
    closeSheets();

    // The group's page: a member tile opens that member's profile as a further page.
    click(room->menuButton());
    ConversationLauncherCard* launcher = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (launcher = openConversationLauncherCard(&window())) && !launcher->grid()->tileWidgets().isEmpty(); }));
    click(launcher->grid()->tileWidgets().front());
    GroupInfoPage* info = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (info = top<GroupInfoPage>()) && !info->findChildren<GroupMemberTile*>().isEmpty(); }));
    const auto memberTile = [&](const QString& name) -> GroupMemberTile* {
        for (GroupMemberTile* t : top<GroupInfoPage>()->findChildren<GroupMemberTile*>())
            if (t->isVisible() && t->shownName() == name) return t;
        return nullptr;
    };
    GroupMemberTile* gil = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (gil = memberTile("Gil Demo")) != nullptr; }));
    click(gil);
    page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    EXPECT_EQ(sheet()->stack()->depth(), 2);
    EXPECT_EQ(sheet()->controller()->title(), appL10n().chatProfile());
    EXPECT_EQ(tilesOf(page), (QStringList{"friendRequest", "reportOrBlock"}));
    auto* sent = page->findChild<QWidget*>("profile-tile-friendRequest")->findChild<PanelActionRow*>();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->titleLabel()->text(), appL10n().profileFriendRequestSent());
    saveScreen("profile-stranger");
    escape();
    GroupMemberTile* helper = nullptr;
    ASSERT_TRUE(settleUntil([&] { return top<GroupInfoPage>() && (helper = memberTile("Ben's Helper")) != nullptr; }));
    click(helper);
    page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    EXPECT_EQ(textOf(page, "profile-shared-by"), appL10n().profileAgentSharedBy("Ben Demo"));
    EXPECT_EQ(tilesOf(page), (QStringList{"friendRequest", "reportOrBlock"}));
    saveScreen("profile-agent");
    closeSheets();
}

TEST_F(ProfileProgramTest, AdaOpensADeletedAccountAndHerOwnAgent)
{
    startProgram();
    signIn(kDemoPhoneA);
    UserProfilePage* page = nullptr;

    // The deleted account: its chat's "Details" says so, under the name the list knew.
    openDetailsOf("Gus Gone");
    page = shownProfile(UserProfilePage::Shown::gone);
    ASSERT_TRUE(page);
    EXPECT_EQ(textOf(page, "profile-gone-note"), appL10n().profileAccountGoneNote());
    EXPECT_TRUE(tilesOf(page).isEmpty());
    saveScreen("profile-deleted");
    closeSheets();

    // Ada's own agent, from its chat's "Details": "My Agent" and "Owner".
    openDetailsOf("Demo Agent");
    page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->facts().myAgent);
    EXPECT_EQ(textOf(page, "profile-name"), "Demo Agent");
    EXPECT_EQ(tilesOf(page), (QStringList{"startChat", "doNotDisturb", "agentManage"}));
    saveScreen("profile-own-agent");
}

// Ben's page from the group's members acts as a user means it: "IM ID" copies his id, a remark
// longer than 30 characters is cut at 30 as it is typed, and "Send message" closes the sheet on
// his own chat in place of the group's.
TEST_F(ProfileProgramTest, TheIdCopiesTheRemarkStopsAtThirtyAndSendMessageOpensTheChat)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = idOf(kDemoPhoneB);
    ASSERT_NO_FATAL_FAILURE(openDemoGroupPage());
    GroupInfoPage* info = nullptr;
    GroupMemberTile* member = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        member = nullptr;
        if (!(info = top<GroupInfoPage>())) return false;
        for (GroupMemberTile* t : info->findChildren<GroupMemberTile*>())
            if (t->isVisible() && t->shownName() == "Ben Demo") member = t;
        return member != nullptr;
    }));
    click(member);
    UserProfilePage* page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->peerId(), ben);

    QApplication::clipboard()->clear();
    auto* id = page->findChild<PanelInfoRow*>("profile-id-row");
    ASSERT_TRUE(id && id->ink());
    click(id->ink());
    EXPECT_TRUE(settleUntil([&] { return QApplication::clipboard()->text() == ben; })) << QApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(settleUntil([&] { return id->acknowledged(); })) << "the row shows the copy was made";

    click(page->findChild<AppButton*>("profile-remark-line"));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) != nullptr; }));
    QTest::keyClicks(field, QString(40, QLatin1Char('r')));
    EXPECT_EQ(field->text().size(), 30);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return snack(appL10n().profileRemarkSaved()) != nullptr; }));
    const std::vector<RecordedRequest> puts = fake.requests("PUT", "/v1/friendships/" + ben + "/remark");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().json().value("remark", std::string()), std::string(30, 'r'));

    // "Send message" from the page built again with the remark.
    QWidget* tile = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        page = top<UserProfilePage>();
        tile = page && textOf(page, "profile-name") == QString(30, QLatin1Char('r')) ? page->findChild<QWidget*>("profile-tile-startChat") : nullptr;
        return tile && tile->isVisible();
    }));
    clickRowIn(tile);
    EXPECT_TRUE(settleUntil([&] { return sheet() == nullptr; })) << "the sheet closes";
    EXPECT_TRUE(settleUntil([&] {
        ChatRoomPage* room = visible<ChatRoomPage>();
        return room && room->args().peerId == ben;
    })) << "Ben's chat is open";
}

// A rate limit on profiles is no deleted account: the error view with its retry, which loads
// the profile once the service answers again.
TEST_F(ProfileProgramTest, ARateLimitedProfileShowsTheErrorViewAndItsRetry)
{
    startProgram();
    signIn(kDemoPhoneA);
    service->setUserLookupsLimited(true);
    openDetailsOf("Ben Demo");
    UserProfilePage* page = shownProfile(UserProfilePage::Shown::error);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QWidget*>("profile-gone-note"), nullptr);
    saveScreen("profile-error");
    service->setUserLookupsLimited(false);
    auto* retry = page->findChild<ErrorState*>("profile-error")->retryButton();
    ASSERT_TRUE(retry);
    click(retry);
    EXPECT_TRUE(shownProfile(UserProfilePage::Shown::content));
}

// "Report or block" on Ben's page: a reason opens the operator's report page in the browser at
// the deployment's origin (the setting the About page reads), and the local service serves it.
TEST_F(ProfileProgramTest, AReportOpensTheReportPageAtTheConfiguredOrigin)
{
    StandInOpener opener(home.file("bin"));
    ASSERT_TRUE(opener.installed());
    qputenv("HALVORN_LEGAL_ORIGIN", fake.origin().toUtf8());
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = idOf(kDemoPhoneA);
    const QString ben = idOf(kDemoPhoneB);
    openDetailsOf("Ben Demo");
    ASSERT_TRUE(shownProfile(UserProfilePage::Shown::content));
    QWidget* tile = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        UserProfilePage* page = top<UserProfilePage>();
        return page && (tile = page->findChild<QWidget*>("profile-tile-reportOrBlock")) && tile->isVisible();
    }));
    clickRowIn(tile);
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (menu = openDesktopContextMenu(&window())) != nullptr; }));
    ContextMenuRow* spam = nullptr;
    for (ContextMenuRow* row : menu->rows())
        if (row->item().label == "Spam or scam") spam = row;
    ASSERT_TRUE(spam);
    click(spam);
    ASSERT_TRUE(settleUntil([&] { return !opener.opened().isEmpty(); }));
    const QUrl page(opener.opened().first());
    EXPECT_EQ(page.adjusted(QUrl::RemoveQuery).toString(), fake.origin() + "/halvorn/report");
    EXPECT_EQ(page.query(), "type=user&target_id=" + ben + "&reported_user=" + ben + "&reporter=" + ada + "&reason=spam&lang=en");

    HttpClient http;
    HttpRequestOptions get = HttpRequestOptions::get(page.toString());
    get.acceptAnyStatus = true;
    const HttpClientResponse shown = runTask(http.send(std::move(get)));
    EXPECT_EQ(shown.status, 200);
    EXPECT_TRUE(shown.body.contains(("Reported user " + ben + " for spam.").toUtf8())) << shown.body.toStdString();
}

// The agent badge speaks the interface's language: Ben's agent in "Demo group", in Chinese.
TEST_F(ProfileProgramTest, TheAgentBadgeReadsTheCatalogue)
{
    startProgram();
    signIn(kDemoPhoneA);
    runTask(scope().read(localeProvider.notifier)->setLocale(LocalePref::zh));
    ASSERT_TRUE(settleUntil([&] { return appL10n().agentKindGeneric() == QString::fromUtf8("智能体"); }));
    ASSERT_NO_FATAL_FAILURE(openDemoGroupPage());
    GroupMemberTile* helper = nullptr;
    ASSERT_TRUE(settleUntil([&] {
        GroupInfoPage* info = top<GroupInfoPage>();
        for (GroupMemberTile* t : info ? info->findChildren<GroupMemberTile*>() : QList<GroupMemberTile*>())
            if (t->isVisible() && t->shownName() == "Ben's Helper") helper = t;
        return helper != nullptr;
    }));
    click(helper);
    UserProfilePage* page = shownProfile(UserProfilePage::Shown::content);
    ASSERT_TRUE(page);
    auto* badge = page->findChild<AgentBadge*>("profile-badge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->label(), QString::fromUtf8("智能体"));
}

} // namespace
