/*
 * Drives the profile page and the avatar card in a real window over a fake service, with clicks
 * and keys. A test first calls serveBen, which fills the served data, sets the routes and puts
 * recorders in place of forwarding and image viewing, and then opens a page or card and waits for
 * it. Results are read from the widgets, the snack text and the requests the service recorded. The
 * card tests build on the page fixture and share its data and routes.
 */
#include "app/features/profile/presentation/user_profile_page.h"

#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/profile/logic/profile_page_ports.h"
#include "app/features/profile/presentation/avatar_popover.h"
#include "app/features/profile/presentation/open_user_profile.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/features/groups/presentation/group_pages_fixture.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

namespace {

// The people and friends data, the window and the dialog and snack helpers come from the base
// fixture. Call serveBen before open, because the provider overrides are handed over there.
class UserProfilePageTest : public groupstest::GroupPagesFixture {
protected:
    // Ben is a friend with the remark "Benny" until a test changes the list.
    void serveBen(FakeResponse remarkAnswer = FakeResponse::ok(), FakeResponse deleteAnswer = FakeResponse::ok())
    {
        people["u2"] = {{"id", "u2"}, {"nickname", "Ben"}, {"bio", "Plays chess"}, {"avatar_url", "/files/f1/ben.png"}};
        friends = Json::array({{{"id", "u2"}, {"nickname", "Ben"}, {"remark", "Benny"}}});
        // The answer is captured by value because the handler runs after serveBen has returned.
        // The remark is stored only when that answer has HTTP status 200, and it goes to the first
        // entry, so Ben must stay first in the list.
        fake.rest("PUT", "/friendships/u2/remark").handle([this, remarkAnswer](const RecordedRequest& r) {
            if (remarkAnswer.http.status == 200) friends[0]["remark"] = r.json().value("remark", std::string());
            return remarkAnswer;
        });
        // Unlike the remark route, this one leaves the friends data as it is; a test sees a
        // deletion by its request and by what the window shows.
        fake.rest("DELETE", "/friendships/u2").reply(deleteAnswer);
        fake.rest("GET", "/friendships/requests/outgoing").reply(FakeResponse::ok({{"requests", Json::array()}}));
        // The friends list is the signed-in user's.
        ProfilePagePorts ports;
        // The ports only note what they were given, so a test can check the text and address that
        // would have left the page.
        ports.forwardText = [this](QPointer<QWidget>, QString text) -> Task<void> {
            forwarded << text;
            co_return;
        };
        ports.openImage = [this](QPointer<QWidget>, QString url, QString name) { viewed << url + " " + name; };
        serve({friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(kMe)),
               profilePagePortsProvider.overrideWithValue(ports)});
    }
    UserProfilePage* open(const QString& id)
    {
        // The task is started and not awaited, so the page is found by turning the event loop.
        // Loaded content alone is not enough: the tiles and the remark line depend on the
        // friendship, which must be known too. If the wait runs out, the last page found is
        // returned, or null when the top sheet is not a profile page.
        fireAndForget("test.profile", openUserProfile(*scope, page, id, ProfileOpening::modal));
        UserProfilePage* shown = nullptr;
        spinUntil([&] {
            shown = qobject_cast<UserProfilePage*>(sheetTop());
            return shown && shown->shown() == UserProfilePage::Shown::content && shown->facts().friendship.has_value();
        });
        return shown;
    }
    // Looked up afresh at each call, since a provider change renders the page anew and a kept
    // pointer could belong to an earlier view. A sheet must be open.
    AppButton* remarkLine() const { return sheetTop()->findChild<AppButton*>("profile-remark-line"); }
    size_t remarkPuts() const { return fake.requests("PUT", "/v1/friendships/u2/remark").size(); }

    QStringList forwarded;
    QStringList viewed;
};

TEST_F(UserProfilePageTest, TheRemarkIsSentOnlyWhenItChangedAndMayBeEmpty)
{
    serveBen();
    UserProfilePage* ben = open("u2");
    ASSERT_TRUE(ben);
    // The message prints the two states that open waits for, which tells a page that is still
    // loading from one that lacks the line.
    ASSERT_TRUE(remarkLine()) << int(ben->shown()) << " friend " << ben->facts().friendship.value_or(false) << " known "
                              << ben->facts().friendship.has_value();
    EXPECT_EQ(remarkLine()->text(), "Nickname: Ben");

    // Unchanged: nothing goes to the service.
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString("Benny"));
    // The condition never holds, so the loop turns for the whole 200 and a request sent by mistake
    // has time to arrive before the count.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(remarkPuts(), 0u);

    // Emptied: the empty text goes, and the page shows the nickname and "Set remark".
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString());
    ASSERT_TRUE(spinUntil([&] { return snack() == appL10n().profileRemarkSaved(); }));
    const std::vector<RecordedRequest> puts = fake.requests("PUT", "/v1/friendships/u2/remark");
    // One request in all also confirms that the unchanged save before it sent nothing.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().json(), Json({{"remark", ""}}));
    // The line may be missing while the page is rendered anew, so it is tested for null before its
    // text is read.
    ASSERT_TRUE(spinUntil([&] { return remarkLine() && remarkLine()->text() == appL10n().profileRemarkSetEntry(); }));
}

TEST_F(UserProfilePageTest, ARefusedRemarkSaysWhyAndLeavesThePage)
{
    serveBen(FakeResponse::error(40022, "Remark too long"));
    ASSERT_TRUE(open("u2"));
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString("B"));
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    // Any snack ends the wait, so this line rules out the one that reports success.
    EXPECT_NE(snack(), appL10n().profileRemarkSaved());
    EXPECT_EQ(remarkLine()->text(), "Nickname: Ben") << "the page as it was";
}

TEST_F(UserProfilePageTest, DeletingAFriendAsksThenClosesTheSheet)
{
    serveBen();
    ASSERT_TRUE(open("u2"));
    QWidget* tile = sheetTop()->findChild<QWidget*>("profile-tile-deleteFriend");
    ASSERT_TRUE(tile);
    // QTest sends the click straight to the widget it is given and not to a child lying under the
    // point, so the row's ink is the target here and not the tile.
    QTest::mouseClick(tile->findChild<DesktopRowInk*>(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return dialog() != nullptr; }));
    QStringList texts;
    // The texts of all labels are joined, so the check does not depend on which label holds the
    // question. It names the friend by the remark Benny, not by the nickname.
    for (QLabel* l : dialog()->findChildren<QLabel*>()) texts << l->text();
    // The dialog draws the line break as HTML.
    EXPECT_TRUE(texts.join("|").contains("Delete friend Benny?<br>They won't be notified.")) << texts.join(" | ").toStdString();
    answerDialog(appL10n().commonDelete());
    ASSERT_TRUE(spinUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(fake.requests("DELETE", "/v1/friendships/u2").size(), 1u);
    EXPECT_EQ(snack(), appL10n().profileFriendDeleted());
}

TEST_F(UserProfilePageTest, AFailedDeleteSaysSoAndKeepsThePage)
{
    serveBen(FakeResponse::ok(), FakeResponse::error(50000, "down"));
    ASSERT_TRUE(open("u2"));
    QWidget* tile = sheetTop()->findChild<QWidget*>("profile-tile-deleteFriend");
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile->findChild<DesktopRowInk*>(), Qt::LeftButton);
    answerDialog(appL10n().commonDelete());
    // The failure must be reported before the sheet is checked; otherwise the sheet could be found
    // open simply because the answer had not arrived.
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), appL10n().profileDeleteFriendFailed());
    EXPECT_NE(sheet(), nullptr);
}

TEST_F(UserProfilePageTest, TheBarSharesTheCardAndTheAvatarOpensInTheViewer)
{
    serveBen();
    ASSERT_TRUE(open("u2"));
    QAbstractButton* share = nullptr;
    // The button belongs to the bar, so it is sought in the whole window and not in the top sheet.
    // The condition also stores the pointer that is clicked next.
    ASSERT_TRUE(spinUntil([&] { return (share = window.findChild<QAbstractButton*>("profile-share")) && share->isVisible(); }));
    share->click();
    ASSERT_TRUE(spinUntil([&] { return !forwarded.isEmpty(); }));
    // The shared card carries the nickname Ben; the remark Benny stays with the user who wrote it.
    EXPECT_EQ(forwarded, QStringList{"[Ben's contact card](halvorn://u/u2)"});

    auto* avatar = sheetTop()->findChild<QWidget*>("profile-avatar-tap");
    ASSERT_TRUE(avatar);
    QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());
    ASSERT_EQ(viewed.size(), 1);
    // The recorder joins address and name with a space. Only the end is compared, because the
    // served path may have an origin before it.
    EXPECT_TRUE(viewed.front().endsWith("/files/f1/ben.png avatar.jpg")) << viewed.front().toStdString();
}

TEST_F(UserProfilePageTest, TheOwnProfileOffersOnlyAChat)
{
    serveBen();
    UserProfilePage* own = open("u1");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->facts().self);
    EXPECT_EQ(remarkLine(), nullptr);
    // Each change of a provider renders the page anew; an earlier view is hidden at once but
    // deleted only later, so only the tiles of the view on show count.
    QStringList tiles;
    for (QWidget* w : own->findChildren<QWidget*>())
        if (w->objectName().startsWith("profile-tile-") && w->isVisibleTo(own)) tiles << w->objectName();
    EXPECT_EQ(tiles, QStringList{"profile-tile-startChat"});
}

} // namespace

namespace {

// Adds the popover to the page fixture. The card lies inside a shell, and clicks meant to land
// outside the card are sent to that shell.
class AvatarCardTest : public UserProfilePageTest {
protected:
    AvatarPopoverShell* shell() const { return window.findChild<AvatarPopoverShell*>(); }
    AvatarCard* openCard(const QString& id, AvatarPopoverCta cta = AvatarPopoverCta::viewProfile)
    {
        // The position is passed in screen coordinates, so the window point (100, 100) is mapped
        // first. The card is then expected at (108, 108), 8 away in both directions.
        fireAndForget("test.card", showAvatarPopover(*scope, page, window.mapToGlobal(QPoint(100, 100)), id, cta));
        AvatarCard* card = nullptr;
        spinUntil([&] { return (card = window.findChild<AvatarCard*>()) && card->isVisible(); });
        return card;
    }
    static QString textOf(QWidget* in, const char* name)
    {
        auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing label reads as empty text, so one wait for a text that is not empty covers
        // both a label not built yet and one not filled yet.
        return label ? label->text() : QString();
    }
};

TEST_F(AvatarCardTest, ClosesOnEscapeAndOnAClickOutsideButNotOnItself)
{
    serveBen();
    AvatarCard* card = openCard("u2");
    ASSERT_TRUE(card);
    ASSERT_TRUE(spinUntil([&] { return !textOf(card, "avatar-card-name").isEmpty(); }));
    EXPECT_EQ(textOf(card, "avatar-card-name"), "Ben");
    EXPECT_EQ(textOf(card, "avatar-card-tagline"), "Plays chess");
    EXPECT_EQ(card->width(), 320);
    EXPECT_EQ(card->geometry().topLeft(), QPoint(108, 108));

    // The point is relative to the card, just inside its corner. The wait after it gives a wrong
    // close time to happen.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
    spinUntil([] { return false; }, 200);
    EXPECT_NE(window.findChild<AvatarCard*>(), nullptr) << "a click on the card keeps it";
    // This point is relative to the shell and lies well to the right of the card, which is 320
    // wide and starts at 108.
    QTest::mouseClick(shell(), Qt::LeftButton, {}, QPoint(700, 600));
    ASSERT_TRUE(spinUntil([&] { return window.findChild<AvatarCard*>() == nullptr; })) << "a click outside closes it";

    card = openCard("u2");
    ASSERT_TRUE(card);
    // A key press goes to the widget with the focus, as it would for a user; the card is used only
    // when nothing has the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return window.findChild<AvatarCard*>() == nullptr; })) << "Escape closes it";
}

TEST_F(AvatarCardTest, NamesTheUnknownAndSaysWhenDetailsFail)
{
    // The account exists but its nickname is empty, so the name on the card must come from the
    // fallback text.
    people["u7"] = {{"id", "u7"}, {"nickname", ""}};
    serveBen();
    AvatarCard* card = openCard("u7");
    ASSERT_TRUE(card);
    ASSERT_TRUE(spinUntil([&] { return !textOf(card, "avatar-card-name").isEmpty(); }));
    EXPECT_EQ(textOf(card, "avatar-card-name"), appL10n().profileUnknownUser());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Escape);
    // The first card has to be gone before the next opens, since openCard takes the first
    // AvatarCard it finds in the window and could return the old one.
    ASSERT_TRUE(spinUntil([&] { return window.findChild<AvatarCard*>() == nullptr; }));

    // No such id is among the served people. The card still opens, and it shows the failure text
    // inside.
    card = openCard("nobody");
    ASSERT_TRUE(card);
    EXPECT_TRUE(spinUntil([&] { return textOf(card, "avatar-card-failed") == appL10n().profileLoadFailed(); }));
}

} // namespace
