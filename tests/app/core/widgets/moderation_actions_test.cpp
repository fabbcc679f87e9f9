// The report-or-block menu and the report page's address: the name used, the question before
// a block, a block stored after its page went, and the query of a report.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/moderation_actions.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/snack_host.h"
#include "tests/app/core/widgets/kit_fixture.h"

#include <QUrlQuery>

namespace {

// Opens the report-or-block menu for a user, picks rows by label and checks which link is opened
// or which id is blocked. The ports() helper ties the menu to the fixture: blocked_ is both what
// the menu asks and what a block changes, so a block in one menu shows in the next, and report
// links collect in opened_. The menu and the dialog are looked up anew at each use, because a
// click replaces one with the other.
class ModerationActionsTest : public KitTest {
protected:
    UserModerationPorts ports()
    {
        return {.isBlocked = [this](const QString& id) { return blocked_.contains(id); },
                .setBlocked = [this](QString id, bool on) -> Task<void> {
                    if (on) blocked_.insert(id);
                    else blocked_.remove(id);
                    co_return;
                },
                .openLink = [this](const QUrl& url) { opened_.append(url); },
                .webOrigin = "https://example.test",
                .reporterId = QString("me"),
                .lang = "ja"};
    }
    DesktopContextMenu* menu() const { return openDesktopContextMenu(&window_); }
    // Gives null when no row has this label. The menu itself must be open, as it is used without a
    // check.
    ContextMenuRow* rowLabelled(const QString& label) const
    {
        for (ContextMenuRow* row : menu()->rows())
            if (row->item().label == label) return row;
        return nullptr;
    }
    // Null both when no modal is open and when the top one is something other than a dialog, so a
    // test can tell the menu from the question.
    AppDialogFrame* dialog() const { return top() ? qobject_cast<AppDialogFrame*>(top()->content()) : nullptr; }

    QSet<QString> blocked_;
    QList<QUrl> opened_;
};

} // namespace

TEST(ReportUrl, CarriesTheFactsInOrderAndEncoded)
{
    const QUrl url = buildReportUrl("https://example.test", std::nullopt, "ja", ReportReason::spam, "X", QString("me"), "X",
                                    ReportTargetType::user);
    EXPECT_EQ(url.path(), "/halvorn/report");
    EXPECT_EQ(url.query(), "type=user&target_id=X&reported_user=X&reporter=me&reason=spam&lang=ja");
    // The id holds a space, an ampersand and a plus: unencoded, the ampersand would split the
    // query into further fields. Without a reporter the field is left out, not sent empty.
    const QUrl signedOut = buildReportUrl("https://example.test", std::nullopt, "en", ReportReason::other, "a b&ü+", std::nullopt,
                                          "a b&ü+", ReportTargetType::user);
    EXPECT_FALSE(signedOut.query().contains("reporter"));
    const QList<std::pair<QString, QString>> items = QUrlQuery(signedOut).queryItems(QUrl::FullyDecoded);
    // Item 1 is target_id, the second field after type.
    EXPECT_EQ(items.value(1).second, "a b&ü+") << "decodes unchanged";
}

TEST_F(ModerationActionsTest, MenuListsTheReasonsThenBlockAndAReasonOpensTheReportPage)
{
    fireAndForget("test.moderation", showUserModerationSheet(page_, ports(), "Ann", "u1"));
    ASSERT_NE(menu(), nullptr);
    QStringList labels;
    for (ContextMenuRow* row : menu()->rows()) labels << row->item().label;
    EXPECT_EQ(labels, (QStringList{"Report or block", "Sexual content or nudity", "Harassment or abuse", "Hate or discrimination",
                                   "Violence or threats", "Spam or scam", "Other", "Block"}));
    EXPECT_TRUE(rowLabelled("Block")->item().destructive);
    QTest::mouseClick(rowLabelled("Spam or scam"), Qt::LeftButton);
    ASSERT_EQ(opened_.size(), 1);
    EXPECT_EQ(opened_[0].query(), "type=user&target_id=u1&reported_user=u1&reporter=me&reason=spam&lang=ja");
}

TEST_F(ModerationActionsTest, BlockAsksFirstUnderTheUserIdWhenTheNameIsBlank)
{
    // Declining comes first, so blocked_ is still empty when the second round checks that nothing
    // happens before the answer.
    for (bool confirm : {false, true}) {
        fireAndForget("test.moderation", showUserModerationSheet(page_, ports(), "   ", "u7"));
        QTest::mouseClick(rowLabelled("Block"), Qt::LeftButton);
        ASSERT_NE(dialog(), nullptr);
        // A name of three spaces counts as blank, so the question falls back to the id.
        EXPECT_EQ(dialog()->titleLabel()->text(), "Block u7?");
        EXPECT_TRUE(blocked_.isEmpty()) << "nothing before the answer";
        if (confirm) {
            QTest::mouseClick(dialog()->actionBar()->buttons().last(), Qt::LeftButton);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        EXPECT_EQ(blocked_.contains("u7"), confirm);
        // The snack appears after a confirmed block and not after a declined one.
        EXPECT_EQ(SnackHost::nearest(page_)->current() != nullptr, confirm);
        QApplication::processEvents();
    }
    // The second round left u7 blocked, so the same menu now offers the way back, which is not
    // marked destructive.
    fireAndForget("test.moderation", showUserModerationSheet(page_, ports(), "Ann", "u7"));
    EXPECT_NE(rowLabelled("Unblock"), nullptr);
    EXPECT_FALSE(rowLabelled("Unblock")->item().destructive);
    top()->close();
}

TEST_F(ModerationActionsTest, ABlockConfirmedAfterThePageClosedIsStoredWithoutASnack)
{
    auto* profile = add(new QWidget);
    fireAndForget("test.moderation", showUserModerationSheet(profile, ports(), "Ann", "u9"));
    QTest::mouseClick(rowLabelled("Block"), Qt::LeftButton);
    ASSERT_NE(dialog(), nullptr);
    // Fetched before the page is deleted; the dialog does not belong to the page and outlives it.
    AppButton* confirm = dialog()->actionBar()->buttons().last();
    delete profile;
    QTest::mouseClick(confirm, Qt::LeftButton);
    // The block is stored although its page is gone, because the user did confirm it. Only the
    // snack, which would need the page, is left out.
    EXPECT_TRUE(blocked_.contains("u9"));
    EXPECT_EQ(SnackHost::nearest(page_)->current(), nullptr);
}
