// The moments tab in the running program, as a new user tries it: Ctrl+3 opens it against the
// local service's demo feed; a heart, a comment, a reply and the deletion of the own comment;
// the second page on scrolling; the nine-image moment in the viewer; a moment with two picked
// images posted and deleted again; an author hidden. Also the empty feed and the failed first
// page. With HALVORN_SCREENS_DIR set, the screens are saved there.
#include "tests/app/root/program_fixture.h"

#include "app/core/downloads/downloads_notifier.h"
#include "app/core/providers/preferences/theme_mode_notifier.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/widgets/shared/dialog_action_bar.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/presentation/comments_section_desktop.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/moments/presentation/moments_page_desktop.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"
#include "app/core/router/chat_selection.h"
#include "app/features/profile/presentation/avatar_popover.h"
#include "tests/support/run_task.h"
#include "tests/support/runner_image_viewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace testsupport;

namespace {

TEST(MomentsPageProgramCases, RunEachInItsOwnSession)
{
    runProgramCases("MomentsPageProgramTest");
}

// The file dialog's stand-in: each pick gives the next prepared picture.
class PreparedPictures : public AvatarImagePickerPort {
public:
    QStringList paths;
    Task<std::optional<QString>> pickImage(QWidget*) override
    {
        if (paths.isEmpty()) co_return std::nullopt;
        co_return paths.takeFirst();
    }
};

class MomentsPageProgramTest : public ProgramFixture {
protected:
    testsupport::RunnerImageViewer& runnerViewer = testsupport::RunnerImageViewer::forProcess();
    void SetUp() override
    {
        // Time labels read the local calendar.
        qputenv("TZ", "UTC");
        ProgramFixture::SetUp();
    }
    MomentsPageDesktop* openTab()
    {
        QTest::keyClick(window().focusWidget() ? window().focusWidget() : &window(), Qt::Key_3, Qt::ControlModifier);
        MomentsPageDesktop* page = nullptr;
        EXPECT_TRUE(settleUntil([&] { return (page = window().findChild<MomentsPageDesktop*>()) && page->isVisible(); }))
            << "Ctrl+3 opens the moments tab";
        return page;
    }
    MomentList feed() const
    {
        const AsyncValue<MomentList> value = scope().read(momentFeedProvider);
        return value.valueOrNull() ? *value.valueOrNull() : MomentList();
    }
    std::optional<MomentItem> feedMoment(const QString& id) const
    {
        for (const MomentItem& m : feed())
            if (m.id == id) return m;
        return std::nullopt;
    }
    void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = {})
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, button, {}, at.isNull() ? w->rect().center() : at);
        settle(32);
    }
    void choose(const QString& label)
    {
        ContextMenuRow* row = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            for (auto* r : window().findChildren<ContextMenuRow*>())
                if (r->isVisible() && r->item().label == label) row = r;
            return row != nullptr;
        })) << "no menu entry " << label.toStdString();
        click(row);
    }
    void confirm(const QString& label)
    {
        AppButton* button = nullptr;
        ASSERT_TRUE(settleUntil([&] {
            for (auto* dialog : window().findChildren<AppDialogFrame*>())
                if (dialog->isVisible() && dialog->actionBar())
                    for (AppButton* b : dialog->actionBar()->buttons())
                        if (b->text() == label) button = b;
            return button != nullptr;
        }));
        click(button);
    }
    QString picture(const QString& name, QColor colour)
    {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = home.file(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
};

} // namespace

TEST_F(MomentsPageProgramTest, ANewUserLikesCommentsRepliesPostsDeletesAndHidesOnTheMomentsTab)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return page->cards().size() == 30; }));
    EXPECT_EQ(page->findChild<DesktopFeedHeader*>() ? page->findChild<DesktopFeedHeader*>()->titleLabel()->text() : QString(), "Moments");
    settle(200);
    // A 1,200-wide window: the column's 640 less its 16-px sides.
    EXPECT_EQ(page->cards().first()->width(), 608);
    EXPECT_FALSE(page->footerShown()) << "more pages exist and none is loading";
    saveScreen("moments-feed-light");

    // A heart on the newest moment, shown at once and sent once the taps settle.
    MomentCardDesktop* first = page->cards().first();
    const QString firstId = first->moment().id;
    const bool liked = first->moment().likedByMe;
    click(first->likePill());
    EXPECT_EQ(feedMoment(firstId)->likedByMe, !liked);
    ASSERT_TRUE(settleUntil([&] { return fake.requests("POST", "/v1/moments/" + firstId + "/reactions").size() == 1; }))
        << "the heart reached the service";

    // The nine-image moment: a comment, then a reply to it with the chip shown.
    MomentCardDesktop* nine = nullptr;
    for (MomentCardDesktop* c : page->cards())
        if (!nine && c->moment().images.size() == 9 && c->moment().comments.isEmpty()) nine = c;
    ASSERT_TRUE(nine);
    const QString nineId = nine->moment().id;
    page->scrollArea()->ensureWidgetVisible(nine);
    EXPECT_FALSE(nine->comments()->isVisible()) << "no comments and a closed composer take no room";
    click(nine->commentPill());
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->composerOpen(); }));
    EXPECT_TRUE(settleUntil([&] { return nine->comments()->input()->hasFocus(); }));
    QTest::keyClicks(nine->comments()->input(), "Lovely colours");
    QTest::keyClick(nine->comments()->input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settleUntil([&] { return feedMoment(nineId) && feedMoment(nineId)->comments.size() == 1; }));
    ASSERT_TRUE(settleUntil([&] { return !nine->comments()->composerOpen() && nine->comments()->rows().size() == 1; }));
    EXPECT_EQ(page->cardFor(nineId), nine) << "the card follows its moment";
    click(nine->comments()->rows().first());
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->composerOpen(); }));
    EXPECT_TRUE(nine->comments()->replyChipText().startsWith("Reply to ")) << nine->comments()->replyChipText().toStdString();
    QTest::keyClicks(nine->comments()->input(), "and the light");
    page->scrollArea()->ensureWidgetVisible(nine->comments());
    saveScreen("moments-nine-images-reply");
    click(nine->comments()->sendButton());
    ASSERT_TRUE(settleUntil([&] { return feedMoment(nineId)->comments.size() == 2; }));
    EXPECT_EQ(feedMoment(nineId)->comments.last().replyToCommentId, feedMoment(nineId)->comments.first().id);

    // The own comment goes by its own menu.
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->rows().size() == 2; }));
    const QString ownComment = feedMoment(nineId)->comments.first().id;
    click(nine->comments()->rows().first(), Qt::RightButton);
    choose("Delete comment");
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<MomentItem> now = feedMoment(nineId);
        for (const CommentItem& c : now->comments)
            if (c.id == ownComment) return false;
        return true;
    }));

    // The ninth cell opens the viewer on the ninth of nine.
    ASSERT_TRUE(nine->imageGrid());
    ASSERT_EQ(nine->imageGrid()->cells().size(), 9);
    click(nine->imageGrid()->cells().at(8));
    ImageViewerController* viewer = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (viewer = window().findChild<ImageViewerController*>()) && viewer->navigator().collection(); }));
    EXPECT_EQ(viewer->navigator().index(), 8);
    EXPECT_EQ(viewer->navigator().collection()->items.size(), 9u);
    ASSERT_TRUE(settleUntil([&] { return runnerViewer.window() && runnerViewer.window()->isVisible(); }));
    EXPECT_EQ(runnerViewer.window()->windowTitle().right(5), "· 9/9");
    runnerViewer.window()->close();
    QApplication::setActiveWindow(&window());

    // A moment's file, saved from its row's menu: in the downloads whole, and said so.
    MomentCardDesktop* withFiles = nullptr;
    for (MomentCardDesktop* c : page->cards())
        if (!withFiles && !c->moment().files.isEmpty()) withFiles = c;
    ASSERT_TRUE(withFiles) << "the first page holds a moment with files";
    page->scrollArea()->ensureWidgetVisible(withFiles);
    QWidget* fileRow = withFiles->findChild<QWidget*>("moment-file-row");
    ASSERT_TRUE(fileRow);
    click(fileRow, Qt::RightButton);
    choose("Download");
    std::optional<DownloadItem> saved;
    ASSERT_TRUE(settleUntil([&] {
        for (const DownloadItem& d : scope().read(downloadsProvider))
            if (d.fileName == "notes.pdf" && d.status == DownloadStatus::completed) saved = d;
        return saved.has_value();
    })) << "the file did not land";
    EXPECT_EQ(QFileInfo(saved->localPath).size(), 48'213);
    EXPECT_TRUE(settleUntil([&] {
        for (AppSnackBar* s : window().findChildren<AppSnackBar*>())
            if (s->isVisible() && s->message() == "Downloaded: notes.pdf") return true;
        return false;
    }));

    // Scrolling to the end brings the second page once, then the end of the feed.
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    const std::size_t loads = fake.requests("GET", "/v1/moments").size();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(settleUntil([&] { return page->cards().size() == 36; }));
    ASSERT_TRUE(settleUntil([&] { return page->footerText() == "No more moments"; }));
    EXPECT_EQ(fake.requests("GET", "/v1/moments").size(), loads + 1);

    // Two pictures picked and uploaded, posted, then deleted from the own card's menu.
    PreparedPictures pictures;
    pictures.paths = {picture("lake.png", QColor(40, 120, 200)), picture("field.png", QColor(220, 160, 40))};
    ScopedAvatarImagePicker usePictures{pictures};
    bar->setValue(0);
    click(page->publishFab());
    PublishMomentBody* body = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (body = window().findChild<PublishMomentBody*>()) && body->isVisible(); }));
    EXPECT_FALSE(body->postButton()->isEnabled());
    click(body->addImageButton());
    ASSERT_TRUE(settleUntil([&] { return body->images().size() == 1; }));
    click(body->addImageButton());
    ASSERT_TRUE(settleUntil([&] { return body->images().size() == 2 && body->thumbs().size() == 2; }));
    QTest::keyClicks(body->textField(), "Two views of the lake");
    saveScreen("moments-publish-dialog");
    EXPECT_TRUE(body->postButton()->isEnabled());
    click(body->postButton());
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }));
    ASSERT_TRUE(settleUntil([&] {
        return !page->cards().isEmpty() && page->cards().first()->moment().text == "Two views of the lake" &&
               page->cards().first()->moment().images.size() == 2;
    }));
    MomentCardDesktop* mine = page->cards().first();
    const QString mineId = mine->moment().id;
    ASSERT_TRUE(settleUntil([&] { return mine->moreButton()->isVisible(); })) << "the own card has its more button";
    click(mine->moreButton());
    choose("Delete");
    confirm("Delete");
    ASSERT_TRUE(settleUntil([&] { return page->cardFor(mineId) == nullptr; }));
    EXPECT_EQ(fake.requests("DELETE", "/v1/moments/" + mineId).size(), 1u);

    // Another author's card: no more button; its menu hides every moment of theirs at once.
    MomentCardDesktop* other = nullptr;
    for (MomentCardDesktop* c : page->cards())
        if (!other && c->moment().authorId != ada) other = c;
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->moreButton()->isVisible());
    const QString hidden = other->moment().authorId;
    click(other->nameLabel(), Qt::RightButton);
    choose("Hide their moments");
    ASSERT_TRUE(settleUntil([&] {
        for (MomentCardDesktop* c : page->cards())
            if (c->moment().authorId == hidden) return false;
        return !page->cards().isEmpty();
    }));

    // The feed in the dark theme, on a page built anew.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    go("/chat");
    page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return !page->cards().isEmpty(); }));
    saveScreen("moments-feed-dark");
}

// An author's avatar opens their card in its moments form: "Send message" and the row that hides
// their moments, which the user's own avatar does not offer; "Send message" opens their chat.
TEST_F(MomentsPageProgramTest, AnAuthorsAvatarOpensTheirCardWhoseSendMessageOpensTheirChat)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return page->cards().size() == 30; }));
    const auto cardOf = [&](const QString& author) -> MomentCardDesktop* {
        for (MomentCardDesktop* c : page->cards())
            if (c->moment().authorId == author) return c;
        return nullptr;
    };
    const auto openCardFor = [&](const QString& author) -> AvatarCard* {
        MomentCardDesktop* moment = cardOf(author);
        if (!moment) return nullptr;
        page->scrollArea()->ensureWidgetVisible(moment);
        settle(50);
        click(moment->avatar());
        AvatarCard* card = nullptr;
        settleUntil([&] { return (card = window().findChild<AvatarCard*>()) && card->isVisible() && card->authorId() == author &&
                                 card->findChild<AppButton*>("avatar-card-send"); });
        return card;
    };

    AvatarCard* own = openCardFor(ada);
    ASSERT_TRUE(own) << "the own avatar opens no card";
    EXPECT_EQ(own->findChild<MomentHideSwitchRow*>(), nullptr) << "the user cannot hide their own moments";
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
    ASSERT_TRUE(settleUntil([&] { return window().findChild<AvatarCard*>() == nullptr; }));

    AvatarCard* bens = openCardFor(ben);
    ASSERT_TRUE(bens) << "Ben's avatar opens no card";
    EXPECT_NE(bens->findChild<MomentHideSwitchRow*>(), nullptr) << "no row to hide his moments";
    saveScreen("moments-avatar-card");
    click(bens->findChild<AppButton*>("avatar-card-send"));
    EXPECT_TRUE(settleUntil([&] {
        const std::optional<ChatSelection> chat = scope().read(selectedChatProvider);
        return chat && chat->peerId == ben && router().path().startsWith("/chat");
    })) << router().path().toStdString();
}

TEST_F(MomentsPageProgramTest, AHalfTypedCommentStaysWithItsMomentWhenANewOneArrivesOnTop)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return page->cards().size() == 30; }));
    settle(200);
    MomentCardDesktop* third = page->cards().at(2);
    const QString thirdId = third->moment().id;
    page->scrollArea()->ensureWidgetVisible(third);
    click(third->commentPill());
    ASSERT_TRUE(settleUntil([&] { return third->comments()->composerOpen(); }));
    QTest::keyClicks(third->comments()->input(), "half typed");

    const QString fresh = service->postMoment(ben, "Fresh from Ben");
    click(page->refreshFab());
    ASSERT_TRUE(settleUntil([&] { return !page->cards().isEmpty() && page->cards().first()->moment().id == fresh; }));
    ASSERT_EQ(page->cardFor(thirdId), third) << "the card follows its moment, not its place";
    EXPECT_NE(page->cards().at(2)->moment().id, thirdId);
    EXPECT_TRUE(page->cards().at(2)->comments()->input()->toPlainText().isEmpty()) << "the card now third has no one's text";
    EXPECT_TRUE(third->comments()->composerOpen());
    EXPECT_EQ(third->comments()->input()->toPlainText(), "half typed");

    // Sent now, the comment lands on the moment it was typed under.
    QTest::keyClick(third->comments()->input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<MomentItem> m = feedMoment(thirdId);
        return m && !m->comments.isEmpty() && m->comments.last().text == "half typed";
    }));
    for (const MomentItem& m : feed())
        if (m.id != thirdId)
            for (const CommentItem& c : m.comments) EXPECT_NE(c.text, "half typed") << "landed under " << m.id.toStdString();
}

TEST_F(MomentsPageProgramTest, AFailedFirstPageShowsRetryAndAFeedWithoutFriendsIsEmpty)
{
    startProgram();
    service->momentFaults().refuseFirstPages = 2;
    signIn(kDemoPhoneB);
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return page->statusView() && page->statusView()->shown() == AsyncValueViewBase::Shown::error; }))
        << "a failure without a list shows the error view";
    ErrorState* error = page->findChild<ErrorState*>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Couldn't load");
    saveScreen("moments-error");
    service->momentFaults().refuseFirstPages = 0;
    click(error->retryButton());
    ASSERT_TRUE(settleUntil([&] { return !page->cards().isEmpty(); }));

    // Ben hides every friend's moments and deletes his own: the feed is empty.
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    QSet<QString> others;
    while (true) {
        runTask(scope().read(momentFeedProvider.notifier)->loadMore());
        if (!scope().read(momentFeedProvider.notifier)->hasMore()) break;
    }
    QStringList own;
    for (const MomentItem& m : feed()) {
        if (m.authorId == ben) own << m.id;
        else others.insert(m.authorId);
    }
    for (const QString& id : own) ASSERT_TRUE(runTask(scope().read(momentFeedProvider.notifier)->deleteMoment(id)).ok);
    for (const QString& author : others) {
        MomentCardDesktop* card = nullptr;
        for (MomentCardDesktop* c : page->cards())
            if (!card && c->moment().authorId == author) card = c;
        ASSERT_TRUE(card);
        page->scrollArea()->ensureWidgetVisible(card);
        click(card->nameLabel(), Qt::RightButton);
        choose("Hide their moments");
        ASSERT_TRUE(settleUntil([&] { return page->cardFor(card->moment().id) == nullptr; }));
    }
    ASSERT_TRUE(settleUntil([&] { return page->statusView() && page->statusView()->shown() == AsyncValueViewBase::Shown::empty; }));
    EmptyState* empty = page->findChild<EmptyState*>();
    ASSERT_TRUE(empty && empty->actionButton());
    EXPECT_EQ(empty->actionButton()->text(), "Post moment");
    saveScreen("moments-empty");

    // Its button opens the dialog; closing it unposted reloads the feed all the same.
    const std::size_t loads = fake.requests("GET", "/v1/moments").size();
    click(empty->actionButton());
    ASSERT_TRUE(settleUntil([&] { return !DesktopModalSheet::openIn(&window()).isEmpty(); }));
    DesktopModalSheet::openIn(&window()).last()->closeWith();
    ASSERT_TRUE(settleUntil([&] { return fake.requests("GET", "/v1/moments").size() > loads; }));
}
