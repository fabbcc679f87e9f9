#include "app/features/profile/presentation/user_profile_page.h"

#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/profile/presentation/open_user_profile.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "tests/app/features/groups/presentation/group_pages_fixture.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;
using testsupport::spinUntil;

namespace {

class UserProfilePageTest : public groupstest::GroupPagesFixture {
protected:
    // Ben is a friend with the remark "Benny" until a test changes the list.
    void serveBen(FakeResponse remarkAnswer = FakeResponse::ok(), FakeResponse deleteAnswer = FakeResponse::ok())
    {
        people["u2"] = {{"id", "u2"}, {"nickname", "Ben"}, {"bio", "Plays chess"}};
        friends = Json::array({{{"id", "u2"}, {"nickname", "Ben"}, {"remark", "Benny"}}});
        fake.rest("PUT", "/friendships/u2/remark").handle([this, remarkAnswer](const RecordedRequest& r) {
            if (remarkAnswer.http.status == 200) friends[0]["remark"] = r.json().value("remark", std::string());
            return remarkAnswer;
        });
        fake.rest("DELETE", "/friendships/u2").reply(deleteAnswer);
        fake.rest("GET", "/friendships/requests/outgoing").reply(FakeResponse::ok({{"requests", Json::array()}}));
        // The friends list is the signed-in user's.
        serve({friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(kMe))});
    }
    UserProfilePage* open(const QString& id)
    {
        fireAndForget("test.profile", openUserProfile(*scope, page, id, ProfileOpening::modal));
        UserProfilePage* shown = nullptr;
        spinUntil([&] {
            shown = qobject_cast<UserProfilePage*>(sheetTop());
            return shown && shown->shown() == UserProfilePage::Shown::content && shown->facts().friendship.has_value();
        });
        return shown;
    }
    AppButton* remarkLine() const { return sheetTop()->findChild<AppButton*>("profile-remark-line"); }
    size_t remarkPuts() const { return fake.requests("PUT", "/v1/friendships/u2/remark").size(); }
};

TEST_F(UserProfilePageTest, TheRemarkIsSentOnlyWhenItChangedAndMayBeEmpty)
{
    serveBen();
    UserProfilePage* ben = open("u2");
    ASSERT_TRUE(ben);
    ASSERT_TRUE(remarkLine()) << int(ben->shown()) << " friend " << ben->facts().friendship.value_or(false) << " known "
                              << ben->facts().friendship.has_value();
    EXPECT_EQ(remarkLine()->text(), "Nickname: Ben");

    // Unchanged: nothing goes to the service.
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString("Benny"));
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(remarkPuts(), 0u);

    // Emptied: the empty text goes, and the page shows the nickname and "Set remark".
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString());
    ASSERT_TRUE(spinUntil([&] { return snack() == appL10n().profileRemarkSaved(); }));
    const std::vector<RecordedRequest> puts = fake.requests("PUT", "/v1/friendships/u2/remark");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts.front().json(), Json({{"remark", ""}}));
    ASSERT_TRUE(spinUntil([&] { return remarkLine() && remarkLine()->text() == appL10n().profileRemarkSetEntry(); }));
}

TEST_F(UserProfilePageTest, ARefusedRemarkSaysWhyAndLeavesThePage)
{
    serveBen(FakeResponse::error(40022, "Remark too long"));
    ASSERT_TRUE(open("u2"));
    remarkLine()->click();
    answerDialog(appL10n().commonSave(), QString("B"));
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_NE(snack(), appL10n().profileRemarkSaved());
    EXPECT_EQ(remarkLine()->text(), "Nickname: Ben") << "the page as it was";
}

TEST_F(UserProfilePageTest, DeletingAFriendAsksThenClosesTheSheet)
{
    serveBen();
    ASSERT_TRUE(open("u2"));
    QWidget* tile = sheetTop()->findChild<QWidget*>("profile-tile-deleteFriend");
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile->findChild<DesktopRowInk*>(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return dialog() != nullptr; }));
    QStringList texts;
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
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), appL10n().profileDeleteFriendFailed());
    EXPECT_NE(sheet(), nullptr);
}

TEST_F(UserProfilePageTest, TheOwnProfileOffersOnlyAChat)
{
    serveBen();
    UserProfilePage* own = open("u1");
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->facts().self);
    EXPECT_EQ(remarkLine(), nullptr);
    QStringList tiles;
    for (QWidget* w : own->findChildren<QWidget*>())
        if (w->objectName().startsWith("profile-tile-")) tiles << w->objectName();
    EXPECT_EQ(tiles, QStringList{"profile-tile-startChat"});
}

} // namespace
