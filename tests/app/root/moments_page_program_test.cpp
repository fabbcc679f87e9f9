// The moments tab in the running program, as a new user tries it: Ctrl+3 opens it against the
// local service's demo feed; a heart, a comment, a reply and the deletion of the own comment;
// the second page on scrolling; the nine-image moment in the viewer; a moment with two picked
// images posted and deleted again; an author hidden. Also the empty feed and the failed first
// page. With HALVORN_SCREENS_DIR set, the screens are saved there.
#include "tests/app/root/program_fixture.h"

#include "app/core/router/app_router.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/files/last_pick_directory.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/features/shell/presentation/side_rail.h"
#include "platform/async/fire_and_forget.h"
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
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/presentation/comments_section_desktop.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/moments/presentation/moments_page_desktop.h"
#include "app/features/moments/presentation/publish_moment_dialog.h"
#include "app/core/router/chat_selection.h"
#include "app/features/profile/presentation/avatar_popover.h"
#include "app/features/profile/presentation/peer_dnd_page.h"
#include "app/features/profile/presentation/user_profile_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/features/moments/presentation/moment_text_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/runner_image_viewer.h"
#include "tests/support/shown_snack.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace testsupport;

namespace {

TEST(MomentsPageProgramCases, RunEachInItsOwnSession)
{
    // The fixture is named by a string, which the compiler does not check: when the class
    // MomentsPageProgramTest is renamed, this text has to change with it.
    runProgramCases("MomentsPageProgramTest");
}

// The file dialog's stand-in: each pick gives the next prepared picture.
class PreparedPictures : public AvatarImagePickerPort {
public:
    // Used up from the front: two paths serve two picks, and a third pick finds the list empty and
    // gets no picture.
    QStringList paths;
    Task<std::optional<QString>> pickImage(QWidget*) override
    {
        if (paths.isEmpty()) co_return std::nullopt;
        co_return paths.takeFirst();
    }
};

// Holds the steps the cases share. Those that look for something by its data, such as feed(),
// feedMoment() and shows(), ask the feed's list, while cardWhere() and choose() end at a real
// widget. The ASSERT macros in the void helpers leave just the helper, so after a failed click()
// or choose() the calling case goes on to its next line.
class MomentsPageProgramTest : public ProgramFixture {
protected:
    testsupport::RunnerImageViewer& runnerViewer = testsupport::RunnerImageViewer::forProcess();
    void SetUp() override
    {
        // Time labels read the local calendar.
        qputenv("TZ", "UTC");
        // Comes after TZ is set, so that whatever the base fixture prepares already finds UTC in
        // the environment.
        ProgramFixture::SetUp();
    }
    // Sends Ctrl+3 to the widget with the focus, or to the window when nothing has it, and waits
    // for a visible page. The check is an EXPECT because ASSERT macros cannot be used in a
    // function that returns a value; callers therefore test the pointer themselves before they use
    // it.
    MomentsPageDesktop* openTab()
    {
        QTest::keyClick(window().focusWidget() ? window().focusWidget() : &window(), Qt::Key_3, Qt::ControlModifier);
        MomentsPageDesktop* page = nullptr;
        // The page is looked up again on each poll, since it may not exist yet when the key is
        // sent, and it has to be visible as well as present.
        EXPECT_TRUE(settleUntil([&] { return (page = window().findChild<MomentsPageDesktop*>()) && page->isVisible(); }))
            << "Ctrl+3 opens the moments tab";
        return page;
    }
    // Gives a copy of the provider's list as it stands now. While there is no value, for instance
    // before the first page has come, the result is an empty list, so an empty result alone does
    // not prove that the feed is empty.
    MomentList feed() const
    {
        const AsyncValue<MomentList> value = scope().read(momentFeedProvider);
        return value.valueOrNull() ? *value.valueOrNull() : MomentList();
    }
    // Searches a fresh copy of the feed by id and gives nullopt when the moment is not in it. The
    // result does not follow later changes, which is why the waiting conditions call this again on
    // every poll instead of keeping one result.
    std::optional<MomentItem> feedMoment(const QString& id) const
    {
        for (const MomentItem& m : feed())
            if (m.id == id) return m;
        return std::nullopt;
    }
    // Clicks the centre of the widget unless a point is given, then lets the program run for a
    // moment so that the click takes effect. QPoint(0, 0) counts as null in Qt and so means the
    // centre too: the exact top left corner cannot be asked for.
    void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = {})
    {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, button, {}, at.isNull() ? w->rect().center() : at);
        settle(32);
    }
    // Picks an entry of a context menu that is open or about to open, by its exact label. It polls
    // because the menu appears some time after the click that asks for it, and it skips rows that
    // are not visible. Call it right after the step that opens the menu.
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
    // Presses the button with this text in a visible dialog. Looking just in the dialogs' action
    // bars keeps it apart from a menu entry with the same label: deleting a moment takes
    // choose("Delete") and then confirm("Delete").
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
    // The card of the first shown moment that `which` picks, scrolled into view (cards are built
    // only near the visible part).
    MomentCardDesktop* cardWhere(MomentsPageDesktop* page, const std::function<bool(const MomentItem&)>& which)
    {
        // Goes through the moments of the list, not the built cards, so a moment far down is found
        // as well although it has no card yet.
        for (const MomentItem& m : page->shownMoments())
            if (which(m)) {
                // showMoment comes first because there may be no card to scroll to before it. The
                // settling below lets the layout come to rest, so that a click at the card's parts
                // meets them where they are. Callers that need the moment after scrolling or
                // deleting keep its id, as a card can go or be bound to another moment.
                MomentCardDesktop* card = page->showMoment(m.id);
                if (card) page->scrollArea()->ensureWidgetVisible(card);
                settle(50);
                return card;
            }
        return nullptr;
    }
    // Asks the page's list and not its cards, so false means that no listed moment matches, near
    // the view or far from it. That makes it fit for waiting until a moment or an author has gone.
    static bool shows(MomentsPageDesktop* page, const std::function<bool(const MomentItem&)>& which)
    {
        for (const MomentItem& m : page->shownMoments())
            if (which(m)) return true;
        return false;
    }
    // Writes a plain 320 by 200 picture into the test's home and gives its path. The name may hold
    // a folder, as in "holiday/lake.png", but that folder has to exist already, since QImage::save
    // does not create one.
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

// One session runs through all the steps, each starting from what the last one left: 30 moments at
// first, 36 after the scroll to the end, then a new one on top that is deleted again. Moving a
// step changes the counts and places the later ones expect.
TEST_F(MomentsPageProgramTest, ANewUserLikesCommentsRepliesPostsDeletesAndHidesOnTheMomentsTab)
{
    startProgram();
    signIn(kDemoPhoneA);
    // Needed further down to tell the user's own moments from those of others: the card to hide is
    // the first one whose author is not this id.
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    // The first page holds 30 moments. The feed has 36 in all, so the scroll to the end later on
    // adds the remaining six.
    ASSERT_TRUE(settleUntil([&] { return page->shownMoments().size() == 30; }));
    EXPECT_EQ(page->findChild<DesktopFeedHeader*>() ? page->findChild<DesktopFeedHeader*>()->titleLabel()->text() : QString(), "Moments");
    settle(200);
    // A 1,200-wide window: the column's 640 less its 16-px sides.
    EXPECT_EQ(page->cards().first()->width(), 608);
    EXPECT_FALSE(page->footerShown()) << "more pages exist and none is loading";
    saveScreen("moments-feed-light");

    // A heart on the newest moment, shown at once and sent once the taps settle.
    MomentCardDesktop* first = page->cards().first();
    // The id and the state of the heart are copied before the click, because the card's moment
    // changes with it and there would be nothing left to compare with.
    const QString firstId = first->moment().id;
    const bool liked = first->moment().likedByMe;
    click(first->likePill());
    // Read without waiting for the service: the feed has to show the change by itself. The request
    // is awaited separately below and has to be a single one.
    EXPECT_EQ(feedMoment(firstId)->likedByMe, !liked);
    ASSERT_TRUE(settleUntil([&] { return fake.requests("POST", "/v1/moments/" + firstId + "/reactions").size() == 1; }))
        << "the heart reached the service";

    // The nine-image moment: a comment, then a reply to it with the chip shown.
    MomentCardDesktop* nine = cardWhere(page, [](const MomentItem& m) { return m.images.size() == 9 && m.comments.isEmpty(); });
    // The moment was picked for what it has, nine images and no comments. The comment counts below
    // rest on that start: one after the first comment, two after the reply.
    ASSERT_TRUE(nine);
    const QString nineId = nine->moment().id;
    EXPECT_FALSE(nine->comments()->isVisible()) << "no comments and a closed composer take no room";
    click(nine->commentPill());
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->composerOpen(); }));
    EXPECT_TRUE(settleUntil([&] { return nine->comments()->input()->hasFocus(); }));
    QTest::keyClicks(nine->comments()->input(), "Lovely colours");
    QTest::keyClick(nine->comments()->input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settleUntil([&] { return feedMoment(nineId) && feedMoment(nineId)->comments.size() == 1; }));
    // A second wait, because the feed's data and the widgets are checked apart: the comment first
    // arrives in the feed, and then the section has to close its composer and show one row.
    ASSERT_TRUE(settleUntil([&] { return !nine->comments()->composerOpen() && nine->comments()->rows().size() == 1; }));
    // A painted comment row still reads as the line of text it shows.
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(nine->comments()->rows().first())) {
        EXPECT_EQ(read->role(), QAccessible::StaticText);
        // Just the end of the name is compared, as the comment's text follows a colon and what
        // stands before it is not part of this check.
        EXPECT_TRUE(read->text(QAccessible::Name).endsWith(": Lovely colours")) << read->text(QAccessible::Name).toStdString();
    } else {
        ADD_FAILURE() << "the comment row has no accessible interface";
    }
    EXPECT_EQ(page->cardFor(nineId), nine) << "the card follows its moment";
    click(nine->comments()->rows().first());
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->composerOpen(); }));
    EXPECT_TRUE(nine->comments()->replyChipText().startsWith("Reply to ")) << nine->comments()->replyChipText().toStdString();
    QTest::keyClicks(nine->comments()->input(), "and the light");
    // The typed line shows whole inside the field's height (the app's field style is not added).
    const QRect caret = nine->comments()->input()->cursorRect();
    EXPECT_TRUE(caret.top() >= 0 && caret.bottom() < nine->comments()->input()->viewport()->height())
        << caret.top() << ".." << caret.bottom() << " in " << nine->comments()->input()->viewport()->height();
    page->scrollArea()->ensureWidgetVisible(nine->comments());
    saveScreen("moments-nine-images-reply");
    click(nine->comments()->sendButton());
    ASSERT_TRUE(settleUntil([&] { return feedMoment(nineId)->comments.size() == 2; }));
    // The reply was opened by a click on the first row, so it has to carry the id of the first
    // comment. Checking the count alone would also pass for a plain second comment.
    EXPECT_EQ(feedMoment(nineId)->comments.last().replyToCommentId, feedMoment(nineId)->comments.first().id);

    // The own comment goes by its own menu.
    ASSERT_TRUE(settleUntil([&] { return nine->comments()->rows().size() == 2; }));
    // Kept before the deletion, because afterwards "first" may mean the reply. The wait below
    // looks for this very id and asks nothing about the comments that remain.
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
    // Cells count from zero, so at(8) is the ninth picture. The viewer's index is then 8 as well,
    // while its title counts from one and ends in "· 9/9", which is five characters long.
    click(nine->imageGrid()->cells().at(8));
    ImageViewerController* viewer = nullptr;
    // Both halves are needed: the controller may be there before it has been given a collection,
    // and the checks below read through that collection.
    ASSERT_TRUE(settleUntil([&] { return (viewer = window().findChild<ImageViewerController*>()) && viewer->navigator().collection(); }));
    EXPECT_EQ(viewer->navigator().index(), 8);
    EXPECT_EQ(viewer->navigator().collection()->items.size(), 9u);
    ASSERT_TRUE(settleUntil([&] { return runnerViewer.window() && runnerViewer.window()->isVisible(); }));
    EXPECT_EQ(runnerViewer.window()->windowTitle().right(5), "· 9/9");
    runnerViewer.window()->close();
    // The viewer had a window of its own. The main window is made the active one again, since the
    // later steps depend on focus and key presses there.
    QApplication::setActiveWindow(&window());

    // A moment's file, saved from its row's menu: in the downloads whole, and said so.
    MomentCardDesktop* withFiles = cardWhere(page, [](const MomentItem& m) { return !m.files.isEmpty(); });
    ASSERT_TRUE(withFiles) << "the first page holds a moment with files";
    QWidget* fileRow = withFiles->findChild<QWidget*>("moment-file-row");
    ASSERT_TRUE(fileRow);
    click(fileRow, Qt::RightButton);
    choose("Download");
    std::optional<DownloadItem> saved;
    // Waits for an entry that is marked completed, not just for one with the right name, so that
    // the size read from its path below is that of the whole file.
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
    // Forwarded from the same menu: fetched, then the conversations' target picker.
    ASSERT_TRUE(DesktopModalSheet::openIn(&window()).isEmpty());
    click(fileRow, Qt::RightButton);
    choose("Forward");
    // No sheet was open before the click, which was checked above, so the sheet that appears now
    // is the one this menu entry opened.
    ASSERT_TRUE(settleUntil([&] { return !DesktopModalSheet::openIn(&window()).isEmpty(); })) << "no forward picker";
    // Closed without a choice, so nothing is forwarded. The wait that follows matters for later
    // steps, which take an empty list of sheets to mean that the publish dialog has closed.
    for (DesktopModalSheet* sheet : DesktopModalSheet::openIn(&window())) sheet->closeWith();
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }));

    // Scrolling to the end brings the second page once, then the end of the feed.
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Counted just before the scroll, as earlier steps have already caused requests to this path.
    // The check after the scroll then allows exactly one more, which would fail if reaching the
    // end asked for the page twice.
    const std::size_t loads = fake.requests("GET", "/v1/moments").size();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(settleUntil([&] { return page->shownMoments().size() == 36; }));
    ASSERT_TRUE(settleUntil([&] { return page->footerText() == "No more moments"; }));
    EXPECT_EQ(fake.requests("GET", "/v1/moments").size(), loads + 1);

    // Two pictures picked and uploaded, posted, then deleted from the own card's menu.
    PreparedPictures pictures;
    // Picks are served in this order: the first click on the add button gets the lake, the second
    // the field.
    pictures.paths = {picture("lake.png", QColor(40, 120, 200)), picture("field.png", QColor(220, 160, 40))};
    ScopedAvatarImagePicker usePictures{pictures};
    // Back to the top first: cards are built near the visible part, and the new moment's card is
    // expected to be the first.
    bar->setValue(0);
    click(page->publishFab());
    PublishMomentBody* body = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (body = window().findChild<PublishMomentBody*>()) && body->isVisible(); }));
    EXPECT_FALSE(body->postButton()->isEnabled());
    click(body->addImageButton());
    ASSERT_TRUE(settleUntil([&] { return body->images().size() == 1; }));
    // The second picture is picked once the first is in the list. The wait after it also counts
    // the thumbnails, so that both the data and the widgets are there before the post.
    click(body->addImageButton());
    ASSERT_TRUE(settleUntil([&] { return body->images().size() == 2 && body->thumbs().size() == 2; }));
    QTest::keyClicks(body->textField(), "Two views of the lake");
    saveScreen("moments-publish-dialog");
    EXPECT_TRUE(body->postButton()->isEnabled());
    click(body->postButton());
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }));
    // The sheet's closing does not prove that the moment is in the feed. The empty check comes
    // first because first() must not be called on a list without cards, and text and pictures are
    // compared together so that no other moment can pass.
    ASSERT_TRUE(settleUntil([&] {
        return !page->cards().isEmpty() && page->cards().first()->moment().text == "Two views of the lake" &&
               page->cards().first()->moment().images.size() == 2;
    }));
    MomentCardDesktop* mine = page->cards().first();
    // Kept as a string because the card may be gone once the moment is deleted, while the checks
    // below still need the id.
    const QString mineId = mine->moment().id;
    ASSERT_TRUE(settleUntil([&] { return mine->moreButton()->isVisible(); })) << "the own card has its more button";
    click(mine->moreButton());
    choose("Delete");
    confirm("Delete");
    ASSERT_TRUE(settleUntil([&] { return !shows(page, [&](const MomentItem& m) { return m.id == mineId; }); }));
    EXPECT_EQ(page->cardFor(mineId), nullptr);
    EXPECT_EQ(fake.requests("DELETE", "/v1/moments/" + mineId).size(), 1u);

    // Another author's card: no more button; its menu hides every moment of theirs at once.
    MomentCardDesktop* other = cardWhere(page, [&](const MomentItem& m) { return m.authorId != ada; });
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->moreButton()->isVisible());
    // The author is copied before the menu is used: hiding takes this card's moment out of the
    // feed, and the card may go with it.
    const QString hidden = other->moment().authorId;
    click(other->nameLabel(), Qt::RightButton);
    choose("Hide their moments");
    // The list must hold something: an empty one would meet "no moment of theirs" without proving
    // anything. The loop below then checks the built cards, since a card could remain although its
    // moment has left the list.
    ASSERT_TRUE(settleUntil([&] { return !page->shownMoments().isEmpty() && !shows(page, [&](const MomentItem& m) { return m.authorId == hidden; }); }));
    for (MomentCardDesktop* c : page->cards()) EXPECT_NE(c->moment().authorId, hidden) << "a card of theirs stayed";

    // The feed in the dark theme, on a page built anew.
    runTask(scope().read(themeModeProvider.notifier)->setMode(ThemeMode::dark));
    go("/chat");
    // The pointer is taken anew after the visit to the chat tab. Nothing below may use cards or
    // widgets that were found on the earlier page.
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
    ASSERT_TRUE(settleUntil([&] { return page->shownMoments().size() == 30; }));
    // Clicks the avatar on the author's first listed moment and waits for a card that belongs to
    // this author and already has its send button. Comparing the author keeps a card that was
    // opened for someone else from being taken for this one. Without a moment by that author it
    // gives null.
    const auto openCardFor = [&](const QString& author) -> AvatarCard* {
        MomentCardDesktop* moment = cardWhere(page, [&](const MomentItem& m) { return m.authorId == author; });
        if (!moment) return nullptr;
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
    // The first card has to be gone completely, not just hidden, because the next lookup searches
    // the window for any card of this type and could otherwise find the old one.
    ASSERT_TRUE(settleUntil([&] { return window().findChild<AvatarCard*>() == nullptr; }));

    AvatarCard* bens = openCardFor(ben);
    ASSERT_TRUE(bens) << "Ben's avatar opens no card";
    EXPECT_NE(bens->findChild<MomentHideSwitchRow*>(), nullptr) << "no row to hide his moments";
    saveScreen("moments-avatar-card");
    click(bens->findChild<AppButton*>("avatar-card-send"));
    // Both are asked for: the selected conversation has to be Ben's, and the route has to have
    // moved to the chat. Either one alone could be true while the user still sees the moments tab.
    EXPECT_TRUE(settleUntil([&] {
        const std::optional<ChatSelection> chat = scope().read(selectedChatProvider);
        return chat && chat->peerId == ben && router().path().startsWith("/chat");
    })) << router().path().toStdString();
}

// Follows one card through everything that could part it from its moment: a new moment that shifts
// the places, a scroll that lets other cards go, and finally the sending of the comment. The draft
// lives in the card's input, so keeping the same widget for the same moment is what keeps the
// text.
TEST_F(MomentsPageProgramTest, AHalfTypedCommentStaysWithItsMomentWhenANewOneArrivesOnTop)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    ASSERT_TRUE(settleUntil([&] { return page->shownMoments().size() == 30; }));
    settle(200);
    MomentCardDesktop* third = page->cards().at(2);
    // The id identifies the moment from here on. Its place will not do, since the refresh moves it
    // from index 2 to index 3.
    const QString thirdId = third->moment().id;
    page->scrollArea()->ensureWidgetVisible(third);
    click(third->commentPill());
    ASSERT_TRUE(settleUntil([&] { return third->comments()->composerOpen(); }));
    QTest::keyClicks(third->comments()->input(), "half typed");

    // Posted at the service directly, past the program, so the page learns of it through the
    // refresh below.
    const QString fresh = service->postMoment(ben, "Fresh from Ben");
    click(page->refreshFab());
    ASSERT_TRUE(settleUntil([&] { return !page->cards().isEmpty() && page->cards().first()->moment().id == fresh; }));
    // Compares widgets, not just ids: the same card object has to be found under the moment's id,
    // because a newly built card would have an empty input.
    ASSERT_EQ(page->cardFor(thirdId), third) << "the card follows its moment, not its place";
    EXPECT_NE(page->cards().at(2)->moment().id, thirdId);
    EXPECT_TRUE(page->cards().at(2)->comments()->input()->toPlainText().isEmpty()) << "the card now third has no one's text";
    EXPECT_TRUE(third->comments()->composerOpen());
    EXPECT_EQ(third->comments()->input()->toPlainText(), "half typed");

    // Far from view, idle cards go and keep their place; the card with the half-typed comment stays.
    settle(200);
    const QString topId = page->cards().first()->moment().id;
    // Geometry is given in the coordinates of the parent widget, so it can be compared again after
    // scrolling away and back. It would differ if the space of a card that was let go were not
    // kept.
    const QRect topPlace = page->cards().first()->geometry();
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle(200);
    EXPECT_EQ(page->cardFor(topId), nullptr) << "a card far above is still built";
    EXPECT_EQ(page->cardFor(thirdId), third);
    // Proves that cards were really let go. If each moment still had its card, the check of the
    // returning cards below would show nothing about reuse.
    EXPECT_LT(page->cards().size(), page->shownMoments().size());
    bar->setValue(0);
    settle(200);
    ASSERT_TRUE(page->cardFor(topId));
    EXPECT_EQ(page->cardFor(topId)->geometry(), topPlace) << "the card came back at another place";
    // The cards let go far away are bound to the moments that come near: each shows its own
    // moment's text, pictures, comments and counts, with no one's composer open.
    for (MomentCardDesktop* card : page->cards()) {
        const QString id = card->moment().id;
        SCOPED_TRACE(id.toStdString());
        // The expected values come from the feed and the shown ones from the card's widgets, so
        // anything left over from the moment a card showed before would differ.
        const std::optional<MomentItem> m = feedMoment(id);
        ASSERT_TRUE(m);
        EXPECT_EQ(card->objectName(), "moment-card-" + id);
        EXPECT_EQ(card->moment().text, m->text);
        auto* text = card->findChild<MomentTextView*>("moment-text");
        // A hidden text view counts as no text, so one that still holds the words of an earlier
        // moment does no harm as long as it is not shown. isVisibleTo(card) asks about the view
        // within its card and does not depend on whether the card itself is on screen.
        EXPECT_EQ(text && text->isVisibleTo(card) ? text->text() : QString(), m->text);
        const qsizetype pictures = card->imageGrid() ? card->imageGrid()->cells().size() : 0;
        // The grid shows nine cells at the most: three images give three cells, twelve would give
        // nine. A card without a grid counts as zero and has to belong to a moment without images.
        EXPECT_EQ(pictures, std::min<qsizetype>(m->images.size(), 9));
        EXPECT_EQ(card->comments()->rows().size(), m->comments.size());
        // The size check above does not stop the test when it fails, so the loop ends at the
        // shorter list and stays within both. The comment's text is simplified first, because line
        // breaks and runs of blanks become single blanks in the row's name.
        for (qsizetype i = 0; i < std::min(card->comments()->rows().size(), m->comments.size()); ++i)
            EXPECT_TRUE(card->comments()->rows().at(i)->accessibleName().endsWith(m->comments.at(i).text.simplified()))
                << card->comments()->rows().at(i)->accessibleName().toStdString();
        EXPECT_TRUE(card->likePill()->accessibleName().contains(QString::number(m->reactionCount)));
        if (id != thirdId) EXPECT_FALSE(card->comments()->composerOpen());
    }
    page->scrollArea()->ensureWidgetVisible(third);
    settle(50);
    EXPECT_EQ(third->comments()->input()->toPlainText(), "half typed");

    // Sent now, the comment lands on the moment it was typed under.
    QTest::keyClick(third->comments()->input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settleUntil([&] {
        const std::optional<MomentItem> m = feedMoment(thirdId);
        return m && !m->comments.isEmpty() && m->comments.last().text == "half typed";
    }));
    // The other half of the proof: the text must not turn up under another moment, as it would if
    // the card sent it to whichever moment stood in its old place.
    for (const MomentItem& m : feed())
        if (m.id != thirdId)
            for (const CommentItem& c : m.comments) EXPECT_NE(c.text, "half typed") << "landed under " << m.id.toStdString();
}

TEST_F(MomentsPageProgramTest, AFailedFirstPageShowsRetryAndAFeedWithoutFriendsIsEmpty)
{
    startProgram();
    // Set before the sign-in, so that the feed's first request already meets the refusal. It goes
    // back to zero before the retry button is pressed, which drops any refusal that has not been
    // used up.
    service->momentFaults().refuseFirstPages = 2;
    signIn(kDemoPhoneB);
    MomentsPageDesktop* page = openTab();
    ASSERT_TRUE(page);
    // The status view may not exist yet during the first polls, so the pointer is tested before it
    // is asked what it shows.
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
        // Loads page after page until the feed has no more. Without this, a friend or an own
        // moment on an older page would be missed by the sorting below, and the feed would not
        // become empty.
        runTask(scope().read(momentFeedProvider.notifier)->loadMore());
        if (!scope().read(momentFeedProvider.notifier)->hasMore()) break;
    }
    QStringList own;
    for (const MomentItem& m : feed()) {
        // Own moments are gathered one by one, since each has to be deleted. For the others the
        // author is enough, because hiding removes all moments of that author; the set keeps an
        // author with several moments from being hidden twice.
        if (m.authorId == ben) own << m.id;
        else others.insert(m.authorId);
    }
    // Goes straight to the notifier, as the menu and the dialog for deleting are exercised in
    // another case. Each deletion is finished and checked before the next begins.
    for (const QString& id : own) ASSERT_TRUE(runTask(scope().read(momentFeedProvider.notifier)->deleteMoment(id)).ok);
    for (const QString& author : others) {
        MomentCardDesktop* card = cardWhere(page, [&](const MomentItem& m) { return m.authorId == author; });
        ASSERT_TRUE(card);
        click(card->nameLabel(), Qt::RightButton);
        choose("Hide their moments");
        // Waits until this author is gone before turning to the next, so that the next card is
        // looked up in a list that has already changed.
        ASSERT_TRUE(settleUntil([&] { return !shows(page, [&](const MomentItem& m) { return m.authorId == author; }); }));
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
    // More than before is enough: the check is that closing without a post still asks for the
    // feed, not how many requests that takes.
    ASSERT_TRUE(settleUntil([&] { return fake.requests("GET", "/v1/moments").size() > loads; }));
}

// The finer lines of the tab, each seen in the running program: the footer's spinner, the
// refresh button's one reload and its spinner on Ctrl+R, the quick second tap on the tab, the
// owner's delete refused or cancelled, an author shown again, a broken single image, a dragged
// press, the comment keys, and the publish sheet's failures and its picker.
namespace {

TEST(MomentsDetailsProgramCases, RunEachInItsOwnSession)
{
    // As with the first fixture, this text has to match the class name below; a rename has to
    // change both.
    runProgramCases("MomentsDetailsProgramTest");
}

// Inherits the helpers but not the cases: googletest registers a TEST_F under the fixture it
// names, so the cases written for the base class do not run a second time here.
class MomentsDetailsProgramTest : public MomentsPageProgramTest {
protected:
    // Counts the requests that carry no "before" value, which are those for the newest page.
    // Requests for older pages go to the same path and would spoil the count of reloads.
    std::size_t firstPageLoads() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : fake.requests("GET", "/v1/moments"))
            if (r.queryValue("before").isEmpty()) ++n;
        return n;
    }
    QStringList snacks() const { return testsupport::shownSnacks(window()); }
    bool snackShown(const QString& message) const { return snacks().contains(message); }
    // Opens the tab and gives the first page time to come, but asserts neither: the page may be
    // null or hold fewer than 30 moments. Cases that rely on the full page check its size
    // themselves.
    MomentsPageDesktop* openFeed()
    {
        MomentsPageDesktop* page = openTab();
        if (page) settleUntil([&] { return page->shownMoments().size() == 30; });
        settle(200);
        return page;
    }
    // The widget a click at that point of the window lands on, clicked there.
    void clickWindowAt(QPoint at)
    {
        // Finds the widget the way a real click would, from a point in the window, so whatever
        // lies on top there gets it. The point is then turned into that widget's own coordinates:
        // for a child placed at (100, 50), the window's point (120, 60) becomes (20, 10).
        QWidget* under = window().childAt(at);
        ASSERT_TRUE(under);
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&window(), at));
        settle(32);
    }
};

} // namespace

TEST_F(MomentsDetailsProgramTest, TheFeedsSpinnersOneReloadForTwoQuickClicksAndTheQuickSecondTapOnTheTab)
{
    startProgram();
    signIn(kDemoPhoneA);
    MomentsPageDesktop* page = openFeed();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->shownMoments().size(), 30);

    // Two clicks on the refresh button before the first answer: one reload.
    service->momentFaults().firstPageDelayMs = 2'000;
    const std::size_t loads = firstPageLoads();
    // Sent directly and not through click(), which lets the program run for a while after each
    // press. Here the second click has to follow at once, while the first reload is still waiting
    // for its delayed answer.
    QTest::mouseClick(page->refreshFab(), Qt::LeftButton, {}, page->refreshFab()->rect().center());
    QTest::mouseClick(page->refreshFab(), Qt::LeftButton, {}, page->refreshFab()->rect().center());
    EXPECT_TRUE(page->refreshFab()->busy());
    ASSERT_TRUE(settleUntil([&] { return !page->refreshing(); }));
    // The extra time gives a second reload that was merely put off the chance to show itself
    // before the requests are counted.
    settle(500);
    EXPECT_EQ(firstPageLoads(), loads + 1);

    // Ctrl+R asks the page itself: its button spins until the feed has answered.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_R, Qt::ControlModifier);
    // The limit of 1,000 is shorter than the 2,000 ms the answer is held back, so the spinner is
    // looked for while the reload is still under way.
    ASSERT_TRUE(settleUntil([&] { return page->refreshFab()->busy(); }, 1'000)) << "Ctrl+R shows no spinner";
    QWidget* fabSpinner = page->refreshFab()->findChild<QWidget*>("moments-fab-spinner");
    ASSERT_TRUE(fabSpinner);
    EXPECT_TRUE(fabSpinner->isVisible());
    EXPECT_EQ(fabSpinner->size(), QSize(16, 16));
    ASSERT_TRUE(settleUntil([&] { return !page->refreshFab()->busy(); }));
    // One reload for the two clicks and one for Ctrl+R, both counted from the same start.
    EXPECT_EQ(firstPageLoads(), loads + 2);
    service->momentFaults().firstPageDelayMs = 0;

    // The next page on its way: the footer holds a 16 px spinner and no text.
    service->momentFaults().olderPageDelayMs = 3'000;
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Again the limit is below the delay, 2,000 against 3,000, so the footer is seen before the
    // older page arrives and takes the spinner away.
    ASSERT_TRUE(settleUntil([&] { return page->footerSpinning(); }, 2'000));
    QWidget* moreSpinner = page->findChild<QWidget*>("moments-more-spinner");
    ASSERT_TRUE(moreSpinner);
    EXPECT_EQ(moreSpinner->size(), QSize(16, 16));
    EXPECT_TRUE(page->footerText().isEmpty());
    ASSERT_TRUE(settleUntil([&] { return page->shownMoments().size() == 36; }));
    EXPECT_TRUE(settleUntil([&] { return page->footerText() == "No more moments"; }));

    // Taps on the selected tab: apart they leave the feed where it is, within 320 ms it goes to the top.
    QWidget* tab = nullptr;
    // The tabs' object names carry their index in railTabs(). Looking the path up first finds the
    // right one even when the order of the rail changes.
    for (int i = 0; i < static_cast<int>(railTabs().size()); ++i)
        if (railTabs()[static_cast<size_t>(i)].path == "/moments") tab = window().findChild<QWidget*>(QString("rail-tab-%1").arg(i));
    ASSERT_TRUE(tab);
    struct Taps {
        const char* what;
        int64_t apartMs;
        bool toTop;
    };
    // The two gaps lie on either side of the 320 ms limit. The slow pair comes first and has to
    // leave the feed alone, which shows that the quick pair's jump is due to the gap and not to
    // any second tap.
    for (const Taps& taps : {Taps{"400 ms apart", 400, false}, Taps{"100 ms apart", 100, true}}) {
        SCOPED_TRACE(taps.what);
        bar->setValue(bar->maximum() / 2);
        // Read back instead of computed, as this is the value the bar really took. It has to be
        // above zero, or staying in place and going to the top would look the same.
        const int from = bar->value();
        ASSERT_GT(from, 0);
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
        settle(taps.apartMs);
        QTest::mouseClick(tab, Qt::LeftButton, {}, tab->rect().center());
        // Lets a scroll that ought not to happen become visible before the position is compared.
        // Together with the wait at the end of the loop it also keeps the next pair's first tap
        // far beyond 320 ms from this pair's last.
        settle(600);
        if (taps.toTop) EXPECT_TRUE(settleUntil([&] { return bar->value() == 0; }, 2'000));
        else EXPECT_EQ(bar->value(), from);
        settle(400); // the next pair starts afresh
    }
}

TEST_F(MomentsDetailsProgramTest, AnOwnMomentsDeleteCancelledOrRefusedAnAuthorShownAgainABrokenImageAndADraggedPress)
{
    startProgram();
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    // Posted before the sign-in, so it is part of the first page the program loads. Its picture
    // points to a file the service does not have, which the image check further down depends on.
    const QString broken = service->postMoment(ben, "A picture that is gone", {"/files/none/gone.png"});
    signIn(kDemoPhoneA);
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    MomentsPageDesktop* page = openFeed();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->shownMoments().size(), 30);

    // The owner's Delete: cancelled nothing changes; refused, the card stays and says why.
    MomentCardDesktop* mine = cardWhere(page, [&](const MomentItem& m) { return m.authorId == ada; });
    ASSERT_TRUE(mine);
    const QString mineId = mine->moment().id;
    // An empty snack text marks the cancelled attempt. The loop reads it to decide whether the
    // service shall refuse and which outcome to expect.
    struct Attempt {
        const char* what;
        QString answer;
        QString snack;
    };
    for (const Attempt& attempt : {Attempt{"cancelled", "Cancel", ""},
                                   Attempt{"refused by the service", "Delete", "Couldn't delete. Please try again."}}) {
        SCOPED_TRACE(attempt.what);
        // One refusal for the second attempt and none for the first, where no request should be
        // made at all.
        service->momentFaults().refuseDeletes = attempt.snack.isEmpty() ? 0 : 1;
        const std::size_t deletes = fake.requests("DELETE", "/v1/moments/" + mineId).size();
        click(mine->moreButton());
        choose("Delete");
        confirm(attempt.answer);
        if (attempt.snack.isEmpty()) {
            // A request that must not come gives nothing to wait for, so the test lets some time
            // pass and then compares the count.
            settle(500);
            EXPECT_EQ(fake.requests("DELETE", "/v1/moments/" + mineId).size(), deletes) << "nothing was asked of the service";
        } else {
            EXPECT_TRUE(settleUntil([&] { return snackShown(attempt.snack); })) << snacks().join(" | ").toStdString();
            EXPECT_EQ(fake.requests("DELETE", "/v1/moments/" + mineId).size(), deletes + 1);
        }
        EXPECT_EQ(page->cardFor(mineId), mine) << "the moment stays";
        EXPECT_TRUE(feedMoment(mineId).has_value());
        EXPECT_FALSE(window().findChild<AppDialogFrame*>() && window().findChild<AppDialogFrame*>()->isVisible());
    }

    // Hidden from Ben's card, then shown again from the menu his card would offer now.
    const auto bensCards = [&] {
        int n = 0;
        // The comparison adds 1 for each moment of his and 0 for the others.
        for (const MomentItem& m : page->shownMoments()) n += m.authorId == ben;
        return n;
    };
    // With a single moment, "every card of his went" would say no more than that the clicked one
    // did.
    ASSERT_GT(bensCards(), 1);
    const int shownBefore = bensCards();
    MomentCardDesktop* bens = cardWhere(page, [&](const MomentItem& m) { return m.authorId == ben; });
    click(bens->nameLabel(), Qt::RightButton);
    choose("Hide their moments");
    ASSERT_TRUE(settleUntil([&] { return bensCards() == 0; })) << "every card of his went at once";
    // With his cards gone there is nothing left to right-click, so the test opens the menu itself
    // in the middle of the page. It is started without waiting for its end, because the entry is
    // chosen by the next line while the menu is still open.
    fireAndForget("test.unhide", showMomentHideMenu(page, scope(), ben, page->mapToGlobal(page->rect().center())));
    choose("Show their moments again");
    EXPECT_TRUE(settleUntil([&] { return bensCards() == shownBefore; }));

    // A single image that cannot be fetched: the 4:3 box with its mark.
    MomentCardDesktop* gone = cardWhere(page, [&](const MomentItem& m) { return m.id == broken; });
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->imageGrid());
    ASSERT_EQ(gone->imageGrid()->cells().size(), 1);
    MomentImageView* single = gone->imageGrid()->cells().first();
    ASSERT_TRUE(settleUntil([&] { return single->failed(); }));
    settle(100);
    EXPECT_GT(gone->imageGrid()->width(), 0);
    // Whole-number arithmetic, as in the expected value: a width of 400 gives a height of 300, and
    // 405 gives 303.
    EXPECT_EQ(gone->imageGrid()->height(), gone->imageGrid()->width() * 3 / 4);
    EXPECT_EQ(single->height(), single->width() * 3 / 4);
    // One that loads takes the height of its ratio in the card's width.
    MomentCardDesktop* loaded = cardWhere(page, [](const MomentItem& m) { return m.images.size() == 1 && m.text.startsWith("Demo"); });
    // The search asks for a text that starts with "Demo", which leaves out the broken picture's
    // moment posted above, as that has a single image too.
    ASSERT_TRUE(loaded && loaded->imageGrid());
    MomentImageView* picture = loaded->imageGrid()->cells().first();
    // The ratio has no value until the picture has been loaded, and the height below is worked out
    // from it.
    ASSERT_TRUE(settleUntil([&] { return picture->ratio().has_value(); }));
    settle(100);
    const int width = loaded->imageGrid()->width();
    // The expected height comes from the same function the program offers for this, so the check
    // is that the grid takes that size, not that the formula is right.
    EXPECT_EQ(loaded->imageGrid()->height(), momentSingleImageSize(*picture->ratio(), width).height());

    // A press on a cell dragged 20 px opens nothing; a plain click opens the viewer.
    MomentCardDesktop* nine = cardWhere(page, [](const MomentItem& m) { return m.images.size() == 9; });
    ASSERT_TRUE(nine && nine->imageGrid());
    QWidget* cell = nine->imageGrid()->cells().first();
    const QPoint at = cell->rect().center();
    QTest::mousePress(cell, Qt::LeftButton, {}, at);
    QTest::mouseMove(cell, at + QPoint(20, 0));
    QTest::mouseRelease(cell, Qt::LeftButton, {}, at + QPoint(20, 0));
    // Time for a viewer to open if the drag were wrongly taken for a click.
    settle(300);
    // The controller may exist without anything in it, so the viewer counts as open once it has a
    // collection.
    const auto viewerOpen = [&] {
        ImageViewerController* viewer = window().findChild<ImageViewerController*>();
        return viewer && viewer->navigator().collection();
    };
    EXPECT_FALSE(viewerOpen()) << "a dragged press opened the viewer";
    // The same cell then answers to a plain click, which proves that it was the drag, and not a
    // cell that takes no clicks, that kept the viewer shut.
    click(cell);
    EXPECT_TRUE(settleUntil(viewerOpen));
}

TEST_F(MomentsDetailsProgramTest, CommentKeysTheEmojiPickerAndAFailedCommentKeepingItsTextAndReplyTarget)
{
    startProgram();
    signIn(kDemoPhoneA);
    MomentsPageDesktop* page = openFeed();
    ASSERT_TRUE(page);
    // A moment that already has comments is needed, since the refused reply at the end starts from
    // a click on one of the rows.
    MomentCardDesktop* card = cardWhere(page, [](const MomentItem& m) { return m.comments.size() == 2; });
    ASSERT_TRUE(card);
    const QString id = card->moment().id;
    CommentsSectionDesktop* comments = card->comments();
    // Counts the comment requests for this moment alone, so each row of the table can be compared
    // with the count just before its key press.
    const auto posted = [&] { return fake.requests("POST", "/v1/moments/" + id + "/comments").size(); };

    // One row is one way to press Enter in the comment field. Where nothing is sent, the composer
    // has to stay open and "left" is the text expected in it; where it sends, "left" is not read.
    struct Keys {
        const char* what;
        QString typed;
        bool composing; // an input method holds uncommitted text when Enter comes
        Qt::KeyboardModifiers mods;
        bool sends;
        bool staysOpen;
        QString left; // the input's text afterwards, when it stays open
    };
    const std::vector<Keys> table = {
        {"Enter makes a new line", "one", false, Qt::NoModifier, false, true, "one\n"},
        {"Shift+Enter makes a new line", "one", false, Qt::ShiftModifier, false, true, "one\n"},
        {"an input method's committing Enter", "one", true, Qt::ControlModifier, false, true, "one"},
        {"blanks send nothing", "   ", false, Qt::ControlModifier, false, true, "   "},
        {"Meta+Enter sends", "sent with meta", false, Qt::MetaModifier, true, false, ""},
        {"Ctrl+Enter sends", "sent with ctrl", false, Qt::ControlModifier, true, false, ""},
    };
    for (const Keys& k : table) {
        SCOPED_TRACE(k.what);
        // Every row opens the composer again, because the row before ended with it closed, either
        // by sending or by Escape.
        click(card->commentPill());
        ASSERT_TRUE(settleUntil([&] { return comments->composerOpen() && comments->input()->hasFocus(); }));
        comments->input()->clear();
        QTest::keyClicks(comments->input(), k.typed);
        if (k.composing) {
            // Puts "ni" into the field as text still being composed. It is not part of the
            // document, so toPlainText() gives just "one", and Ctrl+Enter must not send at this
            // point.
            QInputMethodEvent preedit(QStringLiteral("ni"), {});
            QApplication::sendEvent(comments->input(), &preedit);
        }
        const std::size_t before = posted();
        QTest::keyClick(comments->input(), Qt::Key_Return, k.mods);
        if (k.composing) {
            QInputMethodEvent commit;
            // Ends the composition with an empty commit, so that nothing of "ni" stays and the
            // field is left with "one", as the table says.
            commit.setCommitString(QString());
            QApplication::sendEvent(comments->input(), &commit);
        }
        if (k.sends) {
            ASSERT_TRUE(settleUntil([&] { return !comments->composerOpen(); }));
            EXPECT_EQ(posted(), before + 1);
            EXPECT_EQ(feedMoment(id)->comments.last().text, k.typed);
        } else {
            // Where nothing should be sent there is no event to wait for, so some time passes
            // before the count and the text are compared.
            settle(300);
            EXPECT_EQ(posted(), before);
            EXPECT_TRUE(comments->composerOpen());
            EXPECT_EQ(comments->input()->toPlainText(), k.left);
        }
        if (comments->composerOpen()) {
            QTest::keyClick(comments->input(), Qt::Key_Escape);
            ASSERT_TRUE(settleUntil([&] { return !comments->composerOpen(); })) << "Escape discards";
            EXPECT_TRUE(comments->input()->toPlainText().isEmpty());
        }
    }

    // The emoji picker: the composer stays open and has the focus back with the glyph in it.
    click(card->commentPill());
    ASSERT_TRUE(settleUntil([&] { return comments->composerOpen(); }));
    QTest::keyClicks(comments->input(), "look ");
    click(comments->emojiButton());
    EmojiPickerShell* picker = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (picker = window().findChild<EmojiPickerShell*>()) && picker->isVisible(); }));
    EXPECT_TRUE(comments->composerOpen()) << "the picker closed the composer";
    QWidget* tile = picker->card()->findChild<QWidget*>("emojiTile");
    ASSERT_TRUE(tile);
    click(tile);
    // The picker has to be gone before the focus is checked, as it should return to the input when
    // the glyph has been chosen.
    ASSERT_TRUE(settleUntil([&] { return window().findChild<EmojiPickerShell*>() == nullptr; }));
    EXPECT_TRUE(comments->composerOpen());
    EXPECT_TRUE(settleUntil([&] { return comments->input()->hasFocus(); })) << "the focus is not back in the input";
    // The test takes the first tile it finds without knowing its glyph. "look " is five characters
    // long, so anything longer that begins with it shows that the glyph was added behind the typed
    // text.
    EXPECT_TRUE(comments->input()->toPlainText().startsWith("look ") && comments->input()->toPlainText().size() > 5)
        << comments->input()->toPlainText().toStdString();
    // Drops this text, so that the reply below begins with a closed and empty composer.
    QTest::keyClick(comments->input(), Qt::Key_Escape);

    // A reply the service refuses: its text and target stay, and the notice says so.
    ASSERT_TRUE(settleUntil([&] { return !comments->rows().isEmpty(); }));
    const QString answered = feedMoment(id)->comments.first().id;
    click(comments->rows().first());
    ASSERT_TRUE(settleUntil([&] { return comments->composerOpen() && comments->replyToId() == answered; }));
    const QString chip = comments->replyChipText();
    QTest::keyClicks(comments->input(), "kept for later");
    // Set after the text is typed and right before it is sent. It stands for one refusal, so
    // sending again further down goes through without a reset.
    service->momentFaults().refuseComments = 1;
    QTest::keyClick(comments->input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(settleUntil([&] { return snackShown("Couldn't comment. Please try again."); })) << snacks().join(" | ").toStdString();
    // Sending must have ended before the second try, which uses the send button of the same
    // composer.
    EXPECT_TRUE(settleUntil([&] { return !comments->sending(); }));
    EXPECT_TRUE(comments->composerOpen());
    EXPECT_EQ(comments->input()->toPlainText(), "kept for later");
    EXPECT_EQ(comments->replyToId(), answered);
    EXPECT_EQ(comments->replyChipText(), chip);
    // Sent again, it lands as the reply it was.
    click(comments->sendButton());
    ASSERT_TRUE(settleUntil([&] { return !comments->composerOpen(); }));
    EXPECT_EQ(feedMoment(id)->comments.last().text, "kept for later");
    EXPECT_EQ(feedMoment(id)->comments.last().replyToCommentId, answered);
}

TEST_F(MomentsDetailsProgramTest, PublishingARefusedUploadARefusedPostALongPasteTheRememberedFolderAndAClickOutsideWhilePosting)
{
    startProgram();
    signIn(kDemoPhoneA);
    MomentsPageDesktop* page = openFeed();
    ASSERT_TRUE(page);
    click(page->publishFab());
    PublishMomentBody* body = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (body = window().findChild<PublishMomentBody*>()) && body->isVisible(); }));

    // The picker: the remembered folder, the five formats; the picked file's folder is remembered.
    QDir(home.path()).mkpath("holiday");
    // The folders are made first, because picture() writes into them and cannot create them.
    QDir(home.path()).mkpath("garden");
    const QString lake = picture("holiday/lake.png", QColor(40, 120, 200));
    const QString rose = picture("garden/rose.png", QColor(200, 40, 80));
    const LastPickDirectory folder(scope().read(preferenceStoreProvider), LastPickDirectory::attachments);
    // Stores the folder of the given file, not the file itself. It has to happen before the button
    // is pressed, since the dialog is expected to open in that folder.
    folder.remember(lake);
    click(body->addImageButton());
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (dialog = window().findChild<QFileDialog*>("avatar-image-picker")) && dialog->isVisible(); }));
    // Both sides are made canonical, because the same folder can have two spellings when a part of
    // its path is a symbolic link.
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home.file("holiday")).canonicalPath());
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"});
    // Typed into its name field with the path of another folder, as a user may.
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->clear();
    QTest::keyClicks(name, rose);
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return body->images().size() == 1; })) << snacks().join(" | ").toStdString();
    // The dialog was opened in "holiday" and the file came from "garden". Finding "garden" here
    // shows that the picked file decides what is remembered, not the folder the dialog started in.
    EXPECT_EQ(QDir(folder.read().value_or(QString())).canonicalPath(), QDir(home.file("garden")).canonicalPath());

    // An upload the service refuses adds no thumbnail and says why.
    PreparedPictures pictures;
    pictures.paths = {lake, lake};
    // From here on picks no longer open a dialog: they take the prepared paths.
    ScopedAvatarImagePicker usePictures{pictures};
    service->momentFaults().refuseUploads = 1;
    click(body->addImageButton());
    ASSERT_TRUE(settleUntil([&] {
        // The snack has to be longer than its fixed beginning, which means that a reason follows
        // the colon.
        for (const QString& s : snacks())
            if (s.startsWith("Couldn't upload the image: ") && s.size() > QString("Couldn't upload the image: ").size()) return true;
        return false;
    })) << snacks().join(" | ").toStdString();
    EXPECT_EQ(body->images().size(), 1);

    // A paste longer than 1,000 characters keeps the first 1,000.
    QApplication::clipboard()->setText(QString(1'200, QLatin1Char('a')));
    body->textField()->setFocus();
    QTest::keyClick(body->textField(), Qt::Key_V, Qt::ControlModifier);
    // 1,200 characters were on the clipboard and the field was empty, so exactly 1,000 of them may
    // remain.
    EXPECT_EQ(body->textField()->toPlainText().size(), 1'000);
    body->textField()->clear();
    QTest::keyClicks(body->textField(), "By the lake");

    // A refused post keeps the text and the images, and the sheet.
    service->momentFaults().refusePosts = 1;
    click(body->postButton());
    EXPECT_TRUE(settleUntil([&] { return snackShown("Couldn't post"); })) << snacks().join(" | ").toStdString();
    // Waits until the failed attempt is over, since the button has to be usable again for the
    // second post and the checks below describe the state after the failure.
    ASSERT_TRUE(settleUntil([&] { return !body->publishing(); }));
    EXPECT_EQ(body->textField()->toPlainText(), "By the lake");
    EXPECT_EQ(body->images().size(), 1);
    EXPECT_FALSE(DesktopModalSheet::openIn(&window()).isEmpty());
    EXPECT_TRUE(body->postButton()->isEnabled());

    // Posting again, slowly: a click outside closes the sheet and the moment still comes.
    service->momentFaults().postDelayMs = 3'000;
    click(body->postButton());
    // The answer is held back for 3,000 ms, so right after the click the post has to be still
    // under way. Otherwise the click outside would not meet the case it is meant for.
    ASSERT_TRUE(body->publishing());
    // Eight pixels in from the top right corner of the window, a place beside the sheet.
    clickWindowAt(QPoint(window().width() - 8, 8));
    // The limit of 1,000 is well below the post's delay, so the sheet closes because of the click
    // and not because the post has succeeded.
    ASSERT_TRUE(settleUntil([&] { return DesktopModalSheet::openIn(&window()).isEmpty(); }, 1'000)) << "the click outside left the sheet";
    // The sheet is closed by now, so only the page is asked and body is no longer used. The post
    // has to finish although the dialog that started it has gone, with the one picture that was
    // uploaded.
    EXPECT_TRUE(settleUntil([&] {
        return !page->cards().isEmpty() && page->cards().first()->moment().text == "By the lake" &&
               page->cards().first()->moment().images.size() == 1;
    }));
}

// The way back to a hidden author: once every card of theirs has left the feed, their profile's
// "Do not disturb" page holds the switch that shows them again.
namespace {

TEST(MomentsShownAgainProgramCases, RunEachInItsOwnSession)
{
    // The name has to stay the same as that of the class below.
    runProgramCases("MomentsShownAgainProgramTest");
}

// Builds on the details fixture for openFeed() and adds the way between tabs by mouse, since this
// case leaves the feed and comes back to it.
class MomentsShownAgainProgramTest : public MomentsDetailsProgramTest {
protected:
    // Finds the tab by its path and clicks it, returning from within the loop. The failure after
    // the loop is therefore reached just when no tab has the path.
    void clickRailTab(const QString& path)
    {
        for (int i = 0; i < static_cast<int>(railTabs().size()); ++i)
            if (railTabs()[static_cast<size_t>(i)].path == path) return click(window().findChild<QWidget*>(QString("rail-tab-%1").arg(i)));
        FAIL() << "no rail tab for " << path.toStdString();
    }
};

} // namespace

TEST_F(MomentsShownAgainProgramTest, BenHiddenFromHisCardIsShownAgainFromHisProfilesDoNotDisturbPage)
{
    startProgram();
    signIn(kDemoPhoneA);
    const QString ada = service->userIdByPhone(kDemoPhoneA).value();
    const QString ben = service->userIdByPhone(kDemoPhoneB).value();
    MomentsPageDesktop* page = openFeed();
    ASSERT_TRUE(page);
    // Takes the page as an argument because the feed is opened a second time at the end, and the
    // count has to be made on the page that is shown then.
    const auto bensMoments = [&](MomentsPageDesktop* on) {
        int n = 0;
        for (const MomentItem& m : on->shownMoments()) n += m.authorId == ben;
        return n;
    };
    // Kept for the end of the case: after the author is shown again, exactly this number has to be
    // back.
    const int shownBefore = bensMoments(page);
    ASSERT_GT(shownBefore, 1);

    // Hidden from his card's menu: no card of his is left to offer the way back.
    MomentCardDesktop* bens = cardWhere(page, [&](const MomentItem& m) { return m.authorId == ben; });
    ASSERT_TRUE(bens);
    click(bens->nameLabel(), Qt::RightButton);
    choose("Hide their moments");
    ASSERT_TRUE(settleUntil([&] { return bensMoments(page) == 0; }));

    // His chat's "Details", then "Do not disturb", which says his moments are off.
    clickRailTab("/chat");
    QString chatId;
    ASSERT_TRUE(settleUntil([&] {
        // The title is compared first, so chatId is set from Ben's row alone. An empty id is
        // turned down, and the id is used below to make sure that the room that opened is his.
        return clickChatListRow([&](const ChatListRow& r) { return r.title == "Ben Demo" && !(chatId = r.id).isEmpty(); });
    }));
    ChatRoomPage* room = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (room = visible<ChatRoomPage>()) && room->args().sessionId == chatId && room->menuButton()->isVisible(); }));
    click(room->menuButton());
    ConversationLauncherCard* launcher = nullptr;
    // The card can be open before its tiles are there, and the loop below needs the tiles.
    ASSERT_TRUE(settleUntil([&] { return (launcher = openConversationLauncherCard(&window())) && !launcher->grid()->tileWidgets().isEmpty(); }));
    QWidget* details = nullptr;
    for (QWidget* tile : launcher->grid()->tileWidgets())
        if (tile->accessibleName() == appL10n().convToolsDetailsTile()) details = tile;
    ASSERT_TRUE(details);
    click(details);
    QWidget* dndTile = nullptr;
    // Profile and tile are looked up afresh on each poll, as neither need exist at first. It is
    // not enough that the tile is visible: one of its labels has to carry the moments title, which
    // is how it says that his moments are off.
    ASSERT_TRUE(settleUntil([&] {
        UserProfilePage* profile = top<UserProfilePage>();
        dndTile = profile ? profile->findChild<QWidget*>("profile-tile-doNotDisturb") : nullptr;
        if (!dndTile || !dndTile->isVisible()) return false;
        for (QLabel* l : dndTile->findChildren<QLabel*>())
            if (l->text() == appL10n().momentsTitle()) return true;
        return false;
    })) << "his profile does not say his moments are hidden";
    DesktopRowInk* ink = dndTile->findChild<DesktopRowInk*>();
    ASSERT_TRUE(ink);
    click(ink);
    PeerDndSubPage* dnd = nullptr;
    MomentHideSwitchRow* row = nullptr;
    // Sets both pointers within the condition, and goes on to the row only once the page has been
    // found.
    ASSERT_TRUE(settleUntil([&] { return (dnd = top<PeerDndSubPage>()) && (row = dnd->findChild<MomentHideSwitchRow*>()) && row->isVisible(); }));
    EXPECT_TRUE(row->toggle()->value()) << "the switch does not show him hidden";
    settle(300);
    saveScreen("moments-hide-switch-row");

    // Switched off: stored for the next start, and the service is told.
    click(row->toggle());
    // The program's own state is awaited first. The switch, the stored file and the request to the
    // service are then checked one by one, since each could lag behind or be missed on its own.
    ASSERT_TRUE(settleUntil([&] { return !scope().read(momentIgnoredIdsProvider).contains(ben); }));
    EXPECT_FALSE(row->toggle()->value()) << "the switch did not follow";
    // A second store opened on the same file, so that what is read comes from the disk, as at the
    // next start, and not from the running program's memory.
    const PreferenceStore stored(scope().read(preferenceStoreProvider)->filePath());
    // The list is kept under a key that holds the user's id, so it is Ada's list that is read. A
    // missing list counts as an empty one, which is as good an outcome.
    EXPECT_FALSE(stored.getStringList(PreferenceStore::userKey("moment_ignored_ids:", ada)).value_or(QStringList()).contains(ben));
    EXPECT_TRUE(settleUntil([&] {
        // Hiding and showing are told through the same path, so a request alone proves nothing:
        // his id has to stand in its "remove" list. A body without that list yields an empty array
        // and does not match.
        for (const RecordedRequest& r : fake.requests("POST", "/v1/moments/ignored-authors"))
            if (const Json body = r.json(); body.is_object() && body.value("remove", Json::array()).dump().find(ben.toStdString()) != std::string::npos)
                return true;
        return false;
    })) << "the service still hides him";

    // Back on the feed, every moment of his is there again.
    for (int i = 0; i < 4 && sheet(); ++i) {
        escape();
        // The sheets opened on the way lie over each other, so each Escape gets time to close one
        // before the loop asks whether another is left. Four rounds are the limit, and the check
        // below fails if a sheet is still open then.
        settle(600);
    }
    ASSERT_EQ(sheet(), nullptr);
    clickRailTab("/moments");
    // The page is looked up again, because the pointer from the start of the case may belong to a
    // page that is no longer there.
    ASSERT_TRUE(settleUntil([&] { return (page = visible<MomentsPageDesktop>()) != nullptr; }));
    EXPECT_TRUE(settleUntil([&] { return bensMoments(page) == shownBefore; })) << bensMoments(page) << " of " << shownBefore;
    // The count above comes from the list; this asks in addition that a card can be built for one
    // of his moments.
    EXPECT_TRUE(cardWhere(page, [&](const MomentItem& m) { return m.authorId == ben; })) << "no card of his is built";
}
