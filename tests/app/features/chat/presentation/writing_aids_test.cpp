// The writing aids on a real room: the member picker of a group (everyone row, the signed-in
// user left out, filtering, no match), the keys it takes (and leaves to a composition), picks
// that keep the text around them, the command picker of a direct chat, the card's place, the
// link preview card above the composer and the annexes of a text bubble.
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/chat/logic/writing_aids/link_preview.h"
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/media/attachment_caption_field.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/room_composer.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"
#include "app/features/chat/presentation/writing_aids/composer_pickers.h"
#include "app/features/chat/presentation/writing_aids/link_preview_card.h"
#include "app/features/chat/presentation/writing_aids/mention_overlay_controller.h"
#include "app/features/chat/presentation/writing_aids/quick_phrase_popover.h"
#include "app/features/chat/logic/writing_aids/quick_commands.h"
#include "app/features/chat/presentation/writing_aids/writing_aids_binding.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QPainter>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace messagestest {
namespace {

// Answers every page with the same preview, at once.
class WritingAidsFixedFetcher : public LinkPreviewFetcher {
public:
    // The body has no co_await, so once started it runs straight to its result. The cancel token
    // is unnamed and ignored, and the url asked for comes back in the fragment, so the preview
    // matches the link in the draft.
    Task<std::optional<LinkPreviewFragment>> fetch(QString url, HttpCancelToken) override
    {
        co_return LinkPreviewFragment{url, QString("Example page"), QString("A description")};
    }
};

// A test calls openRoom first: the pointers below are null until then. They point into the room's
// own widget tree and own nothing, so they are good only as long as the room lives.
class WritingAidsRoomFixture : public MessageNotifierFixture {
protected:
    // The order matters: the replies are registered before start, and the composer is attached
    // before it is looked up in the room. The function returns void because the ASSERT macros need
    // that.
    void openRoom(ChatRoomArgs args, int width = 700)
    {
        // Three participants: u1 is the signed-in user and drops out of the picker, and only u3
        // carries a group nickname. With the everyone row an unfiltered picker has 1 + 2 = 3 rows.
        fake.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "g1"}, {"type", "group"}, {"title", "Team"},
            {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u2"}}, {{"user_id", "u3"}, {"group_nickname", "Cee"}}})}}}}));
        fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ann"}, {"type", "human"}}));
        // The account nickname Bob differs from the group nickname Cee on purpose: a row titled
        // "Cee" proves which of the two is shown.
        fake.rest("GET", "/users/u3").reply(testsupport::FakeResponse::ok({{"id", "u3"}, {"nickname", "Bob"}, {"type", "human"}}));
        start({linkPreviewFetcherProvider.overrideWithValue(std::make_shared<WritingAidsFixedFetcher>())});
        waitSeeded(args.sessionId);
        room = std::make_unique<ChatRoomPage>(*scope, nullptr, args);
        attachDesktopComposer(*room, *scope);
        room->resize(width, 600);
        room->show();
        // Keyboard focus and the geometry checks need a window that is really on screen, so the
        // wait comes before the field takes focus.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(room.get()));
        composer = room->findChild<DesktopComposer*>();
        ASSERT_TRUE(composer);
        pickers = WritingAidsBinding::of(composer)->pickers();
        field = composer->bar()->field();
        field->setFocus();
    }
    // Waits for the row count and for the names. The count alone can be right while a name is
    // still empty, and a test reading the entries then would see blanks. The picker is fetched
    // anew on every turn, since it may not exist yet on the first ones.
    bool membersLoaded(int rows)
    {
        return testsupport::spinUntil([&] {
            auto* list = pickers->memberPicker();
            if (!list || list->rowCount() != rows) return false;
            for (const MentionEntry& e : list->entries())
                if (e.displayName.isEmpty()) return false;
            return true;
        });
    }
    // The arguments of the stubbed group g1. The direct chat test builds its own, with a peer and
    // without isGroup.
    static ChatRoomArgs group() { return ChatRoomArgs{.sessionId = "g1", .name = "Team", .isGroup = true, .inDetailPane = true}; }

    std::unique_ptr<ChatRoomPage> room;
    DesktopComposer* composer = nullptr;
    MentionOverlayController* pickers = nullptr;
    ComposerTextField* field = nullptr;
};

} // namespace

TEST_F(WritingAidsRoomFixture, TheMemberPickerListsEveryoneAndTheOthersAndFilters)
{
    openRoom(group());
    QTest::keyClicks(field, "@");
    ASSERT_TRUE(membersLoaded(3));
    const auto& entries = pickers->memberPicker()->entries();
    EXPECT_EQ(entries[0].userId, "all");
    EXPECT_EQ(entries[0].displayName, "Everyone");
    EXPECT_EQ(entries[1].userId, "u2");
    EXPECT_EQ(entries[2].userId, "u3");
    // Checked on the row's title and not on the entry's displayName, because this is about the
    // text the user sees.
    EXPECT_EQ(pickers->memberPicker()->row(2)->title(), "Cee") << "the row shows the group nickname";
    saveScreen(*room, "writing-aids-member-picker-test");

    // "AL" is not part of "Everyone", but it agrees with the id "all" when case is ignored. The
    // everyone row is thus found by more than its visible name, while neither member matches.
    QTest::keyClicks(field, "AL");
    ASSERT_TRUE(testsupport::spinUntil([&] { return pickers->memberPicker() && pickers->memberPicker()->rowCount() == 1; }));
    EXPECT_EQ(pickers->memberPicker()->entries()[0].userId, "all");
    // Two backspaces bring the text back to "@", so the next query is "zz" and not "ALzz".
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, "zz");
    // With no match the member picker stays open with zero rows and a message label in their
    // place. The command picker behaves differently and closes.
    ASSERT_TRUE(testsupport::spinUntil([&] { return pickers->memberPicker() && pickers->memberPicker()->rowCount() == 0; }));
    EXPECT_TRUE(pickers->memberPicker()->findChild<QLabel*>("picker-message"));
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(pickers->card(), nullptr) << "a space closes the trigger";
}

TEST_F(WritingAidsRoomFixture, ClosingThePickerClosesItsRowsPinMenu)
{
    openRoom(group());
    QTest::keyClicks(field, "@");
    ASSERT_TRUE(membersLoaded(3));
    // Row 0 is the everyone row, so row 1 is the first real member.
    ComposerPickerRow* row = pickers->memberPicker()->row(1);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::RightButton, {}, row->rect().center());
    ASSERT_TRUE(testsupport::spinUntil([&] { return openDesktopContextMenu(room.get()) != nullptr; })) << "no pin menu";
    EXPECT_TRUE(pickers->rowMenuOpen());

    // The room closes the picker (a send, a caption taken for an attachment): its row's menu goes with it.
    pickers->closePicker();
    // The card is gone as soon as closePicker returns, so this is checked directly. The menu and
    // its flag may need turns of the event loop and are polled.
    EXPECT_EQ(pickers->card(), nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return openDesktopContextMenu(room.get()) == nullptr; })) << "the pin menu stayed";
    EXPECT_TRUE(testsupport::spinUntil([&] { return !pickers->rowMenuOpen(); }));
}

TEST_F(WritingAidsRoomFixture, PickerKeysGoToThePickerAndEnterNeverSends)
{
    openRoom(group());
    // The "@" stands at index 3 after "hi ", and the query is "an", which leaves one row.
    QTest::keyClicks(field, "hi @an");
    ASSERT_TRUE(membersLoaded(1)) << "only Ann matches; the everyone row does not";
    // Nothing highlighted: Enter neither sends nor breaks the line.
    QTest::keyClick(field, Qt::Key_Return);
    // The picker is open with no highlight, and it still takes the key: the text has no line break
    // and no frame went out.
    EXPECT_EQ(field->toPlainText(), "hi @an");
    EXPECT_TRUE(ws->framesOf("message.send").empty());
    // With no highlight Up goes to the last row, which is index 0 here because the list has a
    // single row.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(pickers->memberPicker()->highlight(), 0) << "Up from none goes to the last row";
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(pickers->memberPicker()->highlight(), 0) << "no wrapping";

    // While the input method composes, the keys are its own.
    QInputMethodEvent preedit("x", {});
    QApplication::sendEvent(field, &preedit);
    // The key is handed to the controller directly, because its return value is what is tested:
    // false leaves the key to the input method, true means the picker took it.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(pickers->handlePickerNavKey(down));
    // A commit with an empty string and no preedit ends the composition and adds nothing, so the
    // text is still "hi @an". The same key event is then accepted.
    QInputMethodEvent commit;
    commit.setCommitString("");
    QApplication::sendEvent(field, &commit);
    EXPECT_TRUE(pickers->handlePickerNavKey(down));

    // The caret between "an" and an "x" typed after it: the pick keeps the rest.
    QTest::keyClicks(field, "x");
    QTest::keyClick(field, Qt::Key_Left);
    // Reads the trigger again at the moved caret, where the query is "an" once more. The picker
    // has to be open before the pick below.
    pickers->maybeUpdateTrigger();
    ASSERT_TRUE(pickers->memberPicker());
    // The pick replaces "@an", positions 3 to 6, by "@Ann" and a space. The "x" behind the caret
    // is kept, which gives "hi @Ann x".
    pickers->onMentionPicked("u2", "Ann");
    EXPECT_EQ(field->toPlainText(), "hi @Ann x");
    // "@Ann" takes 3 to 7, the space sits at 7, and the caret lands behind it at 8. The run covers
    // the name with its "@" but not the space, as its end is exclusive.
    EXPECT_EQ(field->textCursor().position(), 8);
    ASSERT_EQ(pickers->text().runs().size(), 1u);
    EXPECT_EQ(pickers->text().runs()[0], (MentionRun{3, 7, "u2", "Ann"}));
    EXPECT_EQ(pickers->card(), nullptr);

    QTest::keyClick(field, Qt::Key_Escape);
    // No card is open any more, so Return reaches the composer and sends.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ws->framesOf("message.send").empty(); }));
    const Json sent = ws->framesOf("message.send").back().payload;
    // The mention travels as a user id in the message context, next to the text, so the receiver
    // need not work it out from the name.
    EXPECT_EQ(sent["message"]["context"]["mentions"][0]["user_id"], "u2") << sent.dump();
}

// In a direct chat "@" has nobody to offer and "/" opens the commands. The room is opened narrow,
// so that the card's place at the window edge is tested too.
TEST_F(WritingAidsRoomFixture, ADirectChatOffersCommandsNotMembersAndTheCardKeepsToTheEdges)
{
    openRoom(ChatRoomArgs{.sessionId = kChat, .name = "Ben", .peerId = kPeer, .inDetailPane = true}, 300);
    QTest::keyClicks(field, "@");
    EXPECT_EQ(pickers->card(), nullptr);
    // The field is emptied between the probes, because a slash counts by its place: after "abc" it
    // opens nothing, as the first character it opens the commands.
    field->clear();
    QTest::keyClicks(field, "abc/");
    EXPECT_EQ(pickers->card(), nullptr);
    field->clear();
    QTest::keyClicks(field, "/");
    ASSERT_TRUE(pickers->commandPicker());
    EXPECT_EQ(pickers->commandPicker()->rowCount(), 4);
    // The layout may refuse to go down to the 300 asked for. The check on the left edge holds only
    // up to 304, so the real width is asserted first.
    ASSERT_LE(room->width(), 304);
    EXPECT_EQ(pickers->card()->geometry().left(), 12) << "a window 304 wide or less puts it at 12";
    QTest::keyClicks(field, "zz");
    EXPECT_EQ(pickers->card(), nullptr) << "no candidates close the picker";
    // Two backspaces turn "/zz" into "/", and the picker that had closed opens again without a new
    // slash being typed.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_TRUE(pickers->commandPicker()) << "back to just after the slash";
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    // One Down followed by Return picks "/new". The trailing space leaves the caret ready for an
    // argument.
    EXPECT_EQ(field->toPlainText(), "/new ");
    EXPECT_TRUE(ws->framesOf("message.send").empty()) << "picking sends nothing";
}

TEST_F(WritingAidsRoomFixture, TheDraftsLinkPreviewShowsAboveTheComposerAndCloses)
{
    openRoom(group());
    // Reads the draft's notifier, so that the state can be checked apart from the card that shows
    // it.
    auto draft = scope->read(linkPreviewDraftProvider("g1").notifier);
    QTest::keyClicks(field, "read https://example.org/a");
    // The clock is the fixture's own and moves only by advance. The preview is due 700 ms after
    // the typing: at 699 there is no card, and one more millisecond starts it.
    clock.advance(699);
    EXPECT_FALSE(WritingAidsBinding::of(composer)->previewCard());
    clock.advance(1);
    // The due lookup still has to finish and the card has to be built, so the test spins the event
    // loop instead of checking at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return WritingAidsBinding::of(composer)->previewCard() != nullptr; }));
    LinkPreviewCard* card = WritingAidsBinding::of(composer)->previewCard();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->draftMode());
    EXPECT_EQ(card->dismissButton()->accessibleName(), "Dismiss link preview");
    saveScreen(*room, "writing-aids-link-preview-draft-test");
    QTest::mouseClick(card->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(draft->state());
    // The text grows but its first link is the same. 1000 ms is well past the 700 ms delay, so a
    // lookup that ignored the dismissal would have shown by now.
    QTest::keyClicks(field, " more");
    clock.advance(1000);
    EXPECT_FALSE(draft->state()) << "a dismissed link stays hidden while it is the first link";
}

TEST_F(WritingAidsRoomFixture, TheAttachCaptionMentionsTheGroupsMembersAndKeepsTheMentions)
{
    openRoom(group());
    const QList<PickedFile> files{{home.path() + "/a.txt", "a.txt", 3}};
    // The scope and the group id are what give the caption its mentions. The plain dialog further
    // down gets neither, and its mentions() is null.
    DesktopAttachConfirmDialog dialog(files, QString(), room.get(), scope.get(), QString("g1"));
    // The qualified name takes the show that QDialog inherits, whatever the dialog's class itself
    // calls show. It returns at once, so the test can go on typing.
    dialog.QDialog::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    AttachmentCaptionField* caption = dialog.captionField();
    caption->setFocus();
    MentionOverlayController* mentions = dialog.mentions();
    ASSERT_TRUE(mentions);
    QTest::keyClicks(caption, "see @an");
    ASSERT_TRUE(testsupport::spinUntil([&] { return mentions->memberPicker() && mentions->memberPicker()->rowCount() == 1; }));
    EXPECT_EQ(mentions->memberPicker()->entries()[0].userId, "u2");
    // The picker takes the keys: Enter picks the highlighted row and does not send the dialog.
    QTest::keyClick(caption, Qt::Key_Down);
    QTest::keyClick(caption, Qt::Key_Return);
    // An empty result means the dialog has not been accepted, so the Return above went to the
    // picker.
    EXPECT_FALSE(dialog.result);
    EXPECT_EQ(caption->toPlainText(), "see @Ann ");
    EXPECT_EQ(mentions->card(), nullptr);
    QTest::keyClicks(caption, "now");
    // The picker has closed after the pick, so this Return confirms the dialog.
    QTest::keyClick(caption, Qt::Key_Return);
    ASSERT_TRUE(dialog.result);
    const CaptionContent& sent = dialog.result->caption;
    ASSERT_EQ(sent.mentions.size(), 1u);
    EXPECT_EQ(sent.mentions[0].userId, "u2");
    // "see @Ann now" splits around the mention into "see ", the mention and " now". The space
    // added by the pick belongs to the text after it.
    ASSERT_EQ(sent.fragments.size(), 3u);
    EXPECT_EQ(sent.fragments[0].as<TextFragment>()->text, "see ");
    EXPECT_EQ(sent.fragments[2].as<TextFragment>()->text, " now");

    // Without a group the caption is plain text, trimmed, and "@" opens nothing.
    DesktopAttachConfirmDialog plain(files, QString(), room.get());
    plain.QDialog::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    EXPECT_EQ(plain.mentions(), nullptr);
    QTest::keyClicks(plain.captionField(), " @an ");
    EXPECT_EQ(plain.captionContent(), (CaptionContent{{TextFragment{"@an"}}, {}}));
}

TEST(BubbleAnnexLayoutTest, QuoteAboveTextThenCardsWithTheirWidths)
{
    Message m;
    m.replyTo = ReplyRef{"m0", {}, QString("Ann"), {}};
    // "usr_" and 26 letters. The link to this id stands only in the message text and has no
    // fragment of its own, so the user card must come from scanning the text.
    const QString id = "usr_" + QString(26, 'B');
    m.fragments = {TextFragment{"see halvorn://u/" + id}, LinkPreviewFragment{"https://a.example/x", "Title", "Desc"}};
    BubbleAnnexLayout layout(m, "see halvorn://u/" + id, AppPalette::light(), 600);
    // The reply carries no fragments, so the quote has nothing to show and falls back to this
    // label.
    EXPECT_EQ(layout.quotePreview(), "[Empty]");
    EXPECT_EQ(layout.quoteName(), "Ann");
    // The quote is 38 high with a gap of 8 below it. Started at 0, it returns 46, the top of what
    // follows.
    EXPECT_EQ(layout.layoutQuote(0, 0), 38 + 8);
    int width = 0;
    // The cards are laid out from y = 100, below the text. This call must come before the
    // rectangles and linkAt are read, since it is what places them.
    const int bottom = layout.layoutCards(0, 100, width);
    EXPECT_EQ(layout.userCardRect().top(), 108);
    EXPECT_EQ(layout.userCardRect().width(), 320);
    // QRect::bottom() is top + height - 1, so the 1 gives the real lower edge and the 8 is the gap
    // between the cards. The first card has the same gap above it: 100 + 8 = 108.
    EXPECT_EQ(layout.previewRect().top(), layout.userCardRect().bottom() + 1 + 8);
    EXPECT_EQ(layout.previewRect().width(), 420);
    // No gap follows the last card: the returned value is its lower edge.
    EXPECT_EQ(bottom, layout.previewRect().bottom() + 1);
    EXPECT_EQ(layout.linkAt(layout.userCardRect().center()), "halvorn://u/" + id);
    EXPECT_EQ(layout.linkAt(layout.previewRect().center()), "https://a.example/x");

    // In a row: the bubble holds the quote and both cards under the text.
    TranscriptRowInput input;
    input.message = m;
    input.message.id = "m1";
    input.message.senderId = "u2";
    TranscriptRowLayout row(input, 800, AppPalette::light(), false);
    ASSERT_TRUE(row.annexes());
    EXPECT_TRUE(row.bubbleRect().contains(row.annexes()->quoteRect()));
    EXPECT_TRUE(row.bubbleRect().contains(row.annexes()->previewRect()));
    // The row's layout has placed the annexes in its own coordinates, so a point of a card can be
    // passed to hitAt without translation.
    EXPECT_EQ(row.hitAt(row.annexes()->previewRect().center()).target, "https://a.example/x");

    // The picture of a reply with a preview, as the transcript paints it.
    const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    // Without an output folder the test ends here. All checks are done by now, and the rest only
    // draws a picture.
    if (dir.isEmpty()) return;
    TranscriptRowInput shown;
    shown.message.id = "m2";
    shown.message.senderId = "u2";
    shown.message.senderDisplayName = QString("Ann");
    shown.message.replyTo = ReplyRef{"m0", QString("u1"), QString("Ben"), {TextFragment{"Where is the guide for the demo?"}}};
    shown.message.fragments = {TextFragment{"Here it is: https://example.org/guide"},
                               LinkPreviewFragment{"https://example.org/guide", QString("A guide to the demo"),
                                                   QString("What to try first: mentions with @, commands with /, quick phrases."),
                                                   std::nullopt, QString("Example")}};
    TranscriptRowLayout picture(shown, 640, AppPalette::light(), false);
    // 16 more than the row's height, and the painter starts 8 down, which leaves a margin of 8
    // above and below.
    QImage image(640, picture.height() + 16, QImage::Format_ARGB32);
    image.fill(AppPalette::light().chatCanvas());
    QPainter painter(&image);
    painter.translate(0, 8);
    picture.paint(painter, {});
    // The painter has to let go of the image before it is saved.
    painter.end();
    // QImage::save does not create folders, so the path is made first.
    QDir().mkpath(dir);
    image.save(dir + "/writing-aids-bubble-annexes.png");
}


// The quick-phrase popover of a room, through the room's own wiring: a grip drag carries its row
// under the pointer while the others make room and stores the new order; the row menu inserts a
// phrase into the composer; a click sends it.
TEST_F(WritingAidsRoomFixture, QuickPhrasesMoveWhileDraggedFillTheComposerAndSendOnAClick)
{
    openRoom(group());
    auto phrases = scope->read(quickCommandsProvider.notifier);
    for (const char* name : {"One", "Two", "Three"}) phrases->add(name);
    // Opens the popover as the composer's button would and waits for its shell. It uses EXPECT
    // because ASSERT cannot stand in a function that returns a value, so callers check for null.
    const auto openPopover = [&] {
        composer->onQuickPhrases(composer->mapToGlobal(QPoint(40, 0)));
        QuickCommandShell* shell = nullptr;
        EXPECT_TRUE(testsupport::spinUntil([&] { return (shell = openQuickCommandShell(room.get())) != nullptr; }));
        return shell;
    };
    const auto names = [](QuickCommandCard* card) {
        QStringList out;
        for (const QuickCommand& c : card->shown()) out << c.name;
        return out;
    };
    QuickCommandShell* shell = openPopover();
    ASSERT_NE(shell, nullptr);
    QuickCommandCard* card = shell->card();
    ASSERT_EQ(names(card), (QStringList{"One", "Two", "Three"}));

    QWidget* first = card->row(0);
    QWidget* second = card->row(1);
    // The tops are kept from before the drag, as the rows move during it. Their difference is the
    // distance from one row to the next.
    const int firstTop = first->y();
    const int secondTop = second->y();
    QWidget* grip = first->findChild<QWidget*>("quick-phrase-grip");
    ASSERT_NE(grip, nullptr);
    // geometry() is in the coordinates of the grip's parent, which lets the point serve as a press
    // position in the row.
    const QPoint press = grip->geometry().center();
    QTest::mousePress(first, Qt::LeftButton, {}, press);
    // A move with the left button held has NoButton as its button and LeftButton among its
    // buttons. sendEvent delivers it at once, so the positions can be read right after.
    QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(0, 50)), first->mapToGlobal(QPointF(press + QPoint(0, 50))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(first, &move);
    EXPECT_EQ(first->y(), firstTop + 50) << "the row follows the pointer";
    EXPECT_EQ(second->y(), firstTop) << "the row it passed made room";
    // With tops of 0 and 40, say, the dragged row stands at 50, the second at 0 and the third
    // still at 80.
    EXPECT_EQ(card->row(2)->y(), secondTop + (secondTop - firstTop)) << "rows it did not reach stay";
    // The release, where the row now stands (the press point moved with it).
    QTest::mouseRelease(first, Qt::LeftButton, {}, press);
    ASSERT_TRUE(testsupport::spinUntil([&] { return names(shell->card()) == QStringList({"Two", "One", "Three"}); }))
        << names(shell->card()).join(",").toStdString();
    QStringList stored;
    for (const QuickCommand& c : scope->read(quickCommandsProvider)) stored << c.name;
    // The stored list may hold other commands before these, so only its last three are compared.
    EXPECT_EQ(stored.mid(stored.size() - 3), (QStringList{"Two", "One", "Three"}));

    // "Insert into input" from the row menu fills the composer and closes the popover.
    QWidget* three = shell->card()->row(2);
    QTest::mouseClick(three, Qt::RightButton, {}, three->rect().center());
    DesktopContextMenu* menu = nullptr;
    ASSERT_TRUE(testsupport::spinUntil([&] { return (menu = openDesktopContextMenu(room.get())) != nullptr; }));
    ASSERT_FALSE(menu->rows().isEmpty());
    EXPECT_EQ(menu->rows().first()->item().label, "Insert into input");
    QTest::mouseClick(menu->rows().first(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::spinUntil([&] { return field->toPlainText() == "Three"; })) << field->toPlainText().toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return openQuickCommandShell(room.get()) == nullptr; }));
    // Emptied, so that the message sent below holds the phrase and no rest of the inserted text.
    field->clear();

    // A click on a row sends its text as a message.
    shell = openPopover();
    ASSERT_NE(shell, nullptr);
    // Row 0 is "Two" since the drag, so finding "Two" in the frame also shows that the new order
    // is the one clicked.
    QTest::mouseClick(shell->card()->row(0), Qt::LeftButton, {}, QPoint(120, 20));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ws->framesOf("message.send").empty(); }));
    EXPECT_NE(ws->framesOf("message.send").back().payload.dump().find("Two"), std::string::npos);
    EXPECT_TRUE(testsupport::spinUntil([&] { return openQuickCommandShell(room.get()) == nullptr; }));
}

} // namespace messagestest
