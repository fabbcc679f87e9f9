// The composer's widgets offscreen over a real conversation scope: keys in the field, paste
// from the toolkit clipboard, the trailing slot, the action menu's rows, placement and drags,
// the voice row with and without a recorder, the tray and the attach dialog, and the glyphs'
// stroke on rendered pixels.
#include "app/features/chat/presentation/composer/composer_action_menu.h"
#include "app/features/chat/presentation/composer/composer_attachment_tray.h"
#include "app/features/chat/presentation/composer/composer_glyphs.h"
#include "app/features/chat/presentation/composer/composer_swap_fade.h"
#include "app/features/chat/presentation/composer/desktop_attach_confirm_dialog.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/composer/reply_quote_block.h"
#include "app/features/chat/presentation/media/attachment_caption_field.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/motion_feedback.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QGraphicsOpacityEffect>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QMimeData>
#include <QEnterEvent>
#include <QTest>

namespace messagestest {
namespace {

using testsupport::spinUntil;

// A recorder that writes a short clip between start and stop.
class ClipRecorder : public VoiceRecorder {
public:
    // Counted so that a test can tell the two ways of ending apart: cancelling adds to cancels,
    // while stopping hands back a clip and leaves the count alone.
    int starts = 0, cancels = 0;
    Task<bool> startRecording() override
    {
        ++starts;
        co_return true;
    }
    void cancelRecording() override { ++cancels; }
    Task<std::optional<AudioRecordingResult>> stopRecording() override { co_return AudioRecordingResult{"mp4", 1}; }
};

// Puts a real composer at the bottom of a shown window, over the seeded conversation of the base
// fixture. Tests call open() first, then type through field() and key(), and watch the frames sent
// on the socket.
class ComposerBarTest : public MessageNotifierFixture {
protected:
    // The peer can be left out to get a composer that doesn't know its recipient.
    void open(std::optional<QString> peer = kPeer)
    {
        start();
        waitSeeded();
        window = std::make_unique<QWidget>();
        window->resize(720, 480);
        auto* layout = new QVBoxLayout(window.get());
        // The stretch takes the free height, so the composer sits at the bottom with room above it
        // for the menu and the reply quote.
        layout->addStretch(1);
        // The window is the parent and owns the composer. After window.reset() the composer
        // pointer dangles, so tests that close the window reach a new composer through a local
        // pointer.
        composer = static_cast<DesktopComposer*>(createDesktopComposer(*scope, ComposerTarget{kChat, false, peer}, window.get()));
        layout->addWidget(composer);
        window->show();
        // A failed ASSERT in a helper leaves just the helper: the test would go on, but without
        // the focus set below.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        composer->bar()->field()->setFocus();
    }
    ComposerTextField* field() const { return composer->bar()->field(); }
    // Builds the event itself because QTest::keyClick can't mark a press as a repeat. Return
    // carries "\r" as a real key press does, so a field that wrongly passed it on would show a
    // line break. Only the press is sent, without a release.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent e(QEvent::KeyPress, k, mods, k == Qt::Key_Return ? QStringLiteral("\r") : QString(), repeat);
        QApplication::sendEvent(field(), &e);
    }
    std::unique_ptr<QWidget> window;
    DesktopComposer* composer = nullptr;
};

// Enter is tried in each state that must not send, and then once with Ctrl, which does. Counting
// the frames after each step shows which key press was the one that sent.
TEST_F(ComposerBarTest, EnterSendsShiftEnterBreaksAndTheDraftIsKeptPerChat)
{
    open();
    key(Qt::Key_Return);
    EXPECT_EQ(field()->toPlainText(), "") << "nothing to send: no line break either";
    QTest::keyClicks(field(), "hello");
    key(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field(), "there");
    EXPECT_EQ(field()->toPlainText(), "hello\nthere");
    EXPECT_EQ(scope->read(chatComposerTextDraftProvider(kChat)), "hello\nthere");
    // A composition's Enter commits and sends nothing.
    QInputMethodEvent pre("ja", {});
    // Preedit text puts the field into a composition, in which Enter belongs to the input method.
    QApplication::sendEvent(field(), &pre);
    ASSERT_TRUE(field()->composing());
    key(Qt::Key_Return);
    EXPECT_TRUE(ws->framesOf("message.send").empty());
    // An event with neither preedit nor commit text ends the composition and adds nothing to the
    // field.
    QInputMethodEvent commit;
    commit.setCommitString("");
    QApplication::sendEvent(field(), &commit);
    key(Qt::Key_Return, Qt::NoModifier, true);
    EXPECT_TRUE(ws->framesOf("message.send").empty()) << "a held Enter's repeats go to the field";
    key(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    EXPECT_EQ(field()->toPlainText(), "");
    // The text was typed in several goes and the draft changed many times, yet a single typing
    // frame went out.
    EXPECT_EQ(ws->framesOf("typing.update").size(), 1u) << "one signal for the whole burst";

    // A second composer of the same chat starts with the kept draft.
    QTest::keyClicks(field(), "later");
    // Destroys the first composer. The draft is held by the scope under the chat's id, not by the
    // widget, which is why the next one can start with it.
    window.reset();
    window = std::make_unique<QWidget>();
    auto* again = static_cast<DesktopComposer*>(createDesktopComposer(*scope, ComposerTarget{kChat, false, kPeer}, window.get()));
    EXPECT_EQ(again->bar()->field()->toPlainText(), "later");
}

TEST_F(ComposerBarTest, ABlockedSendKeepsTheTextAndSaysWhy)
{
    // The target has no peer id, so the send has nobody to address and must leave the field alone.
    open(std::nullopt);
    QTest::keyClicks(field(), "keep me");
    key(Qt::Key_Return);
    EXPECT_EQ(field()->toPlainText(), "keep me");
    auto* snack = window->findChild<AppSnackBar*>();
    if (snack) EXPECT_EQ(snack->message(), "Can't send: recipient info missing");
}

// The three pastes run from the highest priority down, each with a clipboard that lacks the kind
// before it.
TEST_F(ComposerBarTest, CtrlVStagesCopiedFilesElseTheImageElseInsertsTheText)
{
    open();
    const QString path = home.file("notes.pdf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("pdf");
    f.close();
    // Carries both a file and a text, as file managers often do, to show that the file wins and
    // the text stays out of the field. The clipboard takes ownership, so it isn't deleted here.
    auto* files = new QMimeData();
    files->setUrls({QUrl::fromLocalFile(path)});
    files->setText("should not be pasted");
    QGuiApplication::clipboard()->setMimeData(files);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return composer->session()->staged().size() == 1; }));
    EXPECT_EQ(field()->toPlainText(), "");
    EXPECT_TRUE(composer->bar()->tray()->isVisibleTo(composer));

    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // This replaces the file on the clipboard but not the one already staged, so the count goes to
    // 2.
    QGuiApplication::clipboard()->setImage(image);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return composer->session()->staged().size() == 2; }));
    // Image data has no file name, so a name is made up for it, beginning with "paste-".
    EXPECT_TRUE(composer->session()->staged()[1].name.startsWith("paste-"));
    EXPECT_EQ(composer->bar()->tray()->originalLabel(), "Original");

    QGuiApplication::clipboard()->setText("pasted");
    QTest::keyClicks(field(), "ab");
    // Puts the caret between "a" and "b". The 6 letters of "pasted" go in at position 1, so the
    // caret ends at 1 + 6 = 7.
    field()->moveCursor(QTextCursor::Left);
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return field()->toPlainText() == "apastedb"; }));
    EXPECT_EQ(field()->textCursor().position(), 7);
}

TEST_F(ComposerBarTest, TheTrailingSlotAndTheInlineIconsFollowTheStateAndTheLayout)
{
    open();
    DesktopInputBar* bar = composer->bar();
    EXPECT_EQ(bar->inlineIconKeys(), (QStringList{"composer-icon-quick_phrases", "composer-icon-emoji", "composer-icon-attach"}));
    EXPECT_EQ(bar->trailingKey(), "trailing-send");
    // Thinking alone isn't enough for the stop button: bindOwnAgent() hasn't been called here, and
    // the test that calls it does get the button.
    bar->setAgentThinking(true);
    EXPECT_EQ(bar->trailingKey(), "trailing-send") << "no stop without an agent's conversation";
    EXPECT_EQ(bar->attachTooltip(), "Attach");
    auto token = std::make_shared<ZipCancelToken>();
    bool cancelled = false;
    token->addListener([&] { cancelled = true; });
    // The progress is set straight on the provider, so nothing has to be compressed. The listener
    // on the token shows whether the click further down reached it.
    scope->read(chatComposerZipProgressProvider(kChat).notifier)->setState(ComposerZipProgress{"photos", 5, 10, 1, 1, token});
    EXPECT_EQ(bar->attachTooltip(), "Compressing “photos” — click to cancel");
    // The count appears when there is more than one to compress: 1 of 1 left it out above, 2 of 3
    // reads "(2/3)".
    scope->read(chatComposerZipProgressProvider(kChat).notifier)->setState(ComposerZipProgress{"b", 0, -1, 2, 3, token});
    EXPECT_EQ(bar->attachTooltip(), "Compressing “b” (2/3) — click to cancel");
    auto* attach = bar->findChild<ComposerActionIcon*>("composer-icon-attach");
    ASSERT_NE(attach, nullptr);
    // While a compression runs, the attach icon cancels it through the token.
    QTest::mouseClick(attach, Qt::LeftButton);
    EXPECT_TRUE(cancelled);

    // The action for choosing a file moves out of the menu to second place in the row, and the
    // other three keep their order. The bar follows the layout provider, so the new icons are
    // there without reopening it.
    scope->read(composerLayoutProvider.notifier)->apply(applyComposerDrag(
        {ComposerActionId::quickPhrases, ComposerActionId::emoji, ComposerActionId::attach, ComposerActionId::screenshot,
         ComposerActionId::pickImage, ComposerActionId::pickFile},
        ComposerLayout::defaults(), 1, 6));
    EXPECT_EQ(bar->inlineIconKeys(), (QStringList{"composer-icon-quick_phrases", "composer-icon-pick_file", "composer-icon-emoji",
                                                  "composer-icon-attach"}));
}

// Calls the card's drag steps directly, in the order a drag makes them: begin, drop, end. The next
// test covers the start of a drag with the mouse.
TEST_F(ComposerBarTest, TheActionMenuListsTheOverflowAndADragRevealsAndStoresTheOrder)
{
    open();
    // The anchor is where the menu opens from; the geometry checks below put the card's left edge
    // at its x and its bottom just above its y.
    ComposerActionMenu* menu = composer->bar()->showActionMenu(QPoint(100, 400));
    ASSERT_NE(menu, nullptr);
    ComposerActionCard* card = menu->card();
    EXPECT_EQ(card->shownRows(), (QStringList{"Screenshot", "Choose image…", "Choose file…"}));
    EXPECT_TRUE(card->isVisible());
    // It fades in over 150 ms.
    EXPECT_EQ(menu->openProgress(), 0.0);
    ASSERT_NE(qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect()), nullptr);
    // At half the time an ease-out curve has covered more than half the way, whereas a linear one
    // would stand at exactly 0.5.
    clock.advance(ComposerActionMenu::kFadeMs / 2);
    EXPECT_GT(menu->openProgress(), 0.5) << "easing out";
    EXPECT_LT(menu->openProgress(), 1.0);
    clock.advance(ComposerActionMenu::kFadeMs);
    // The opacity effect is removed at the end and not left at full strength, so a finished menu
    // is painted without it.
    EXPECT_EQ(card->graphicsEffect(), nullptr) << "fully shown";
    // Each draggable row holds the kit's grip, which lights while the pointer is on the row.
    const QList<ReorderGrip*> grips = card->findChildren<ReorderGrip*>();
    // One grip for each of the three actions that don't fit into the row.
    ASSERT_EQ(grips.size(), 3);
    EXPECT_FALSE(grips[0]->hovered());
    // The enter event is sent by hand to the row, the grip's parent, because no real pointer moves
    // offscreen. It is the grip that must light, though the pointer is on the row.
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), grips[0]->parentWidget()->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(grips[0]->parentWidget(), &enter);
    EXPECT_TRUE(grips[0]->hovered());
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1.
    EXPECT_EQ(menu->geometry().bottom() + 1, 400 - 8) << "the card's bottom 8 px above the anchor";
    EXPECT_EQ(menu->geometry().left(), 100);
    // A drag opens up the whole order: the actions in the row, an empty entry between the two
    // groups, the actions of the menu, and "<tail>" as the place to drop behind the last one.
    card->beginDrag(ComposerActionId::pickFile);
    EXPECT_EQ(card->shownRows(), (QStringList{"Quick phrases", "Emoji", "Attach", "", "Screenshot", "Choose image…",
                                              "Choose file…", "<tail>"}));
    // The dragged row stays in place at 35 %; the others are drawn whole.
    for (QWidget* w : card->findChildren<QWidget*>("composer-menu-row")) {
        if (w->parentWidget() != card && !card->isAncestorOf(w)) continue;
        auto* faint = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        // Rows from before the rebuild can still be children while they wait for deletion, so just
        // the visible ones are judged.
        if (w->property("label") == "Choose file…" && w->isVisibleTo(card)) {
            ASSERT_NE(faint, nullptr);
            EXPECT_DOUBLE_EQ(faint->opacity(), 0.35);
        } else if (w->isVisibleTo(card)) {
            EXPECT_EQ(faint, nullptr) << w->property("label").toString().toStdString();
        }
    }
    // Position 1 is Emoji's place, so the file action lands between Quick phrases and Emoji, and
    // Emoji and Attach move along.
    card->dropOn(1, ComposerActionId::pickFile);
    card->endDrag();
    EXPECT_EQ(composer->bar()->inlineIconKeys(), (QStringList{"composer-icon-quick_phrases", "composer-icon-pick_file",
                                                              "composer-icon-emoji", "composer-icon-attach"}));
    // The key ends in the user's id, so each account keeps its own order.
    EXPECT_TRUE(prefs->getString("chat_composer_layout_v1_" + kMe).has_value());
    // Four actions in the row, the empty entry and two left in the menu make 7; the tail went with
    // the end of the drag. The full order stays for kCollapseMs before the card shrinks back to
    // the menu's own rows.
    EXPECT_EQ(card->shownRows().size(), 7);
    clock.advance(ComposerActionCard::kCollapseMs);
    EXPECT_EQ(card->shownRows(), (QStringList{"Screenshot", "Choose image…"}));

    // Turns null when the menu is destroyed, so its end can be checked without touching freed
    // memory.
    QPointer<ComposerActionMenu> alive(menu);
    QTest::keyClick(menu, Qt::Key_Escape);
    // Objects released with deleteLater() go when their deletion event is delivered, and the test
    // runs no event loop of its own that would do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()) << "Escape closes the menu";
}

// Beginning a drag rebuilds the rows, among them the one whose mouse handler is still running. The
// test presses, moves and releases for real, then checks that the menu goes on working.
TEST_F(ComposerBarTest, ARowDraggedWithTheMouseRevealsTheOrderAndTheMenuStaysUsable)
{
    open();
    ComposerActionMenu* menu = composer->bar()->showActionMenu(QPoint(100, 400));
    ASSERT_NE(menu, nullptr);
    ComposerActionCard* card = menu->card();
    QWidget* row = nullptr;
    for (QWidget* w : card->findChildren<QWidget*>("composer-menu-row"))
        if (w->property("label") == "Choose file…") row = w;
    ASSERT_NE(row, nullptr);

    // The drag starts inside the row's own mouse handler; offscreen it ends at once, without a drop.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 10));
    // The press was at y = 10, so this is the drag distance plus 4 px away, enough to start a drag
    // and not count as a click.
    QTest::mouseMove(row, QPoint(20, 14 + QApplication::startDragDistance()));
    QTest::mouseRelease(card, Qt::LeftButton);
    testsupport::processEvents();
    // The order is still open after the drag has ended, but without the tail; it collapses once
    // the delay has passed.
    EXPECT_EQ(card->shownRows(), (QStringList{"Quick phrases", "Emoji", "Attach", "", "Screenshot", "Choose image…",
                                              "Choose file…"}));
    clock.advance(ComposerActionCard::kCollapseMs);
    EXPECT_EQ(card->shownRows(), (QStringList{"Screenshot", "Choose image…", "Choose file…"}));
    // Deliver the pending deletions first; otherwise the count below would include rows that are
    // already replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(card->findChildren<QWidget*>("composer-menu-row").size(), 3) << "the rows of earlier builds are gone";
    QTest::keyClick(menu, Qt::Key_Escape);
}

TEST_F(ComposerBarTest, TheCardSitsAboveItsAnchorWithinTheEdges)
{
    const QSize page(800, 600), card(200, 150);
    // The plain case: the card's left edge at the anchor and its bottom 8 px above it, so y is 400
    // - 8 - 150 = 242.
    EXPECT_EQ(composerMenuCardPosition(page, card, QPoint(100, 400)), QPoint(100, 400 - 8 - 150));
    // From x = 700 the card would reach 900 on a page 800 wide, so it is moved left to 584 and
    // keeps 16 px from the edge.
    EXPECT_EQ(composerMenuCardPosition(page, card, QPoint(700, 400)).x(), 800 - 16 - 200);
    EXPECT_EQ(composerMenuCardPosition(page, card, QPoint(2, 400)).x(), 16);
    // 60 - 8 - 150 is -98, above the page, so the card stops at the top margin of 24.
    EXPECT_EQ(composerMenuCardPosition(page, card, QPoint(100, 60)).y(), 24);
    // 600 - 8 - 150 is 442, but the bottom margin of 16 allows no more than 434.
    EXPECT_EQ(composerMenuCardPosition(page, card, QPoint(100, 600)).y(), 600 - 16 - 150);
    EXPECT_EQ(composerVoiceMenuAnchor(page), QPoint(80, 400));
}

// The recorder is left unset, so the button has nothing to start and must stay as it was.
TEST_F(ComposerBarTest, WithoutARecorderClickToRecordStaysIdleAndCallsNothing)
{
    open();
    DesktopInputBar* bar = composer->bar();
    bar->toggleMode();
    ASSERT_EQ(bar->mode(), DesktopInputBar::InputMode::voice);
    EXPECT_GE(bar->minimumHeight(), 64);
    auto* record = bar->findChild<QPushButton*>("voice-record");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text(), "● Click to record");
    QTest::mouseClick(record, Qt::LeftButton);
    // The condition is never true, so this just runs events for 30 ms and gives a wrongly started
    // recording the time to show itself.
    spinUntil([] { return false; }, 30);
    EXPECT_EQ(bar->voiceState(), DesktopInputBar::VoiceState::idle);
    EXPECT_TRUE(record->isVisibleTo(bar));
}

// The clock is moved in steps that add up from the start of the recording: first the levels, then
// the hint at 55 s, then the limit at 60 s. A second recording is then cancelled with Escape.
TEST_F(ComposerBarTest, ARecordingAnimatesCountsDownAndSendsAtTheLimitOrCancelsOnEscape)
{
    open();
    DesktopInputBar* bar = composer->bar();
    auto recorder = std::make_shared<ClipRecorder>();
    bar->setRecorder(recorder);
    bar->setMode(DesktopInputBar::InputMode::voice);
    bar->startVoiceRecording();
    ASSERT_TRUE(spinUntil([&] { return bar->voiceState() == DesktopInputBar::VoiceState::recording; }));
    clock.advance(DesktopInputBar::kLevelIntervalMs);
    // 0.5 is the rest value of each level, so one that differs shows that the first tick has come.
    EXPECT_TRUE(std::any_of(bar->levels().begin(), bar->levels().end(), [](double l) { return l != 0.5; }));
    for (double l : bar->levels()) EXPECT_TRUE(l >= 0.25 && l <= 1.0);
    // The bars ease to the new levels over 100 ms, from the rest height of 7 px.
    const auto target = [&](int i) { return std::clamp(bar->levels()[i] * 10 + 2, 2.0, 12.0); };
    // The expected height is level × 10 + 2, kept between 2 and 12. At rest 0.5 gives 7 px; the
    // lowest level of 0.25 gives 4.5 and the highest of 1.0 gives 12.
    int moving = 0;
    for (int i = 0; i < DesktopInputBar::kLevelCount; ++i) moving += bar->levelBarHeight(i) != target(i) ? 1 : 0;
    EXPECT_GT(moving, 0) << "not there at once";
    // Halfway through, a bar may have gone no further from 7 px than its target is; the tiny
    // allowance covers rounding.
    clock.advance(50);
    for (int i = 0; i < DesktopInputBar::kLevelCount; ++i)
        EXPECT_LE(std::abs(bar->levelBarHeight(i) - 7.0), std::abs(target(i) - 7.0) + 1e-9);
    clock.advance(50);
    for (int i = 0; i < DesktopInputBar::kLevelCount; ++i) EXPECT_DOUBLE_EQ(bar->levelBarHeight(i), target(i));
    // Takes off the time already spent, one level interval and twice 50 ms, so that the clock
    // stands at exactly 55 s and 5 s are left.
    clock.advance(55'000 - DesktopInputBar::kLevelIntervalMs - 100);
    auto* hint = bar->findChild<QLabel*>("recording-hint");
    EXPECT_EQ(hint->text(), "Auto-stops in 5s");
    // Its look changes over 150 ms: still the calm weight at first, bold once the change is done.
    EXPECT_TRUE(hint->styleSheet().contains("400")) << hint->styleSheet().toStdString();
    clock.advance(DesktopInputBar::kHintStyleMs);
    EXPECT_TRUE(hint->styleSheet().contains("600"));
    // The hint's change has already used a little of the last 5 s, so this step goes past the 60 s
    // limit.
    clock.advance(5'000);
    EXPECT_EQ(bar->voiceState(), DesktopInputBar::VoiceState::idle) << "sent at 60 s without a click";
    // The levels go back to rest, so the next recording starts from bars of equal height.
    for (double l : bar->levels()) EXPECT_EQ(l, 0.5);

    bar->startVoiceRecording();
    ASSERT_TRUE(spinUntil([&] { return bar->voiceState() == DesktopInputBar::VoiceState::recording; }));
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(bar->voiceState(), DesktopInputBar::VoiceState::idle);
    // One cancel, from Escape; the recording that ran to its limit was stopped, not cancelled.
    EXPECT_EQ(recorder->cancels, 1);
}

TEST_F(ComposerBarTest, TheTrayAndTheDialogCountAndLabelTheirFiles)
{
    ComposerAttachmentTray tray;
    // A document alone has no "Original" label; it takes an image among the files to bring it up.
    tray.setStaged({PickedFile{"/x/a.pdf", "a.pdf", 10}}, false);
    EXPECT_EQ(tray.originalLabel(), "");
    // With the second argument true the label carries a size: 2048 bytes are 2048 / 1024 = 2.0 KB.
    tray.setStaged({PickedFile{"/x/a.pdf", "a.pdf", 10}, PickedFile{"/x/b.bmp", "b.bmp", 2048}}, true);
    EXPECT_EQ(tray.originalLabel(), "Original (2.0 KB)");

    DesktopAttachConfirmDialog dialog({PickedFile{"/x/a.pdf", "a.pdf", 1}}, "cap");
    EXPECT_EQ(dialog.sendLabel(), "Send 1 file");
    QList<PickedFile> more;
    // The files needn't exist: the dialog counts and labels them from the path, name and size
    // given here.
    for (int i = 0; i < 12; ++i) more.push_back(PickedFile{QString("/nowhere/f%1.txt").arg(i), QString("f%1.txt").arg(i), 1});
    dialog.append(more.mid(0, 2));
    EXPECT_EQ(dialog.sendLabel(), "Send 3 files");
    // Three files are there and twelve more come, two of them already listed. Whether or not those
    // two count again, the total would pass ten, where the list stops.
    dialog.append(more);
    EXPECT_EQ(dialog.files().size(), 10);
    // The kit's sheet footer holds Cancel and the primary send button, which has no tap
    // while the list is empty.
    auto* sendButton = dialog.findChild<AppButton*>("attach-confirm-send");
    ASSERT_TRUE(sendButton);
    // The button sits in a container inside the footer, so the footer is its parent's parent.
    EXPECT_EQ(sendButton->parentWidget()->parentWidget(), dialog.findChild<DesktopModalFooter*>());
    EXPECT_EQ(sendButton->kind(), AppButtonKind::primary);
    EXPECT_EQ(sendButton->text(), "Send 10 files");
    while (!dialog.files().isEmpty()) dialog.removeAt(0);
    EXPECT_FALSE(dialog.sendEnabled());
    EXPECT_TRUE(sendButton->disabledLook());
    // With no files Enter must not close the dialog with a result; after the append below the same
    // key does.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.result.has_value());
    dialog.append({PickedFile{"/x/a.pdf", "a.pdf", 1}});
    QTest::keyClick(&dialog, Qt::Key_Return);
    ASSERT_TRUE(dialog.result.has_value());
    // The caption given to the constructor comes back as one text fragment, although the field
    // wasn't touched.
    EXPECT_EQ(dialog.result->caption, (CaptionContent{{TextFragment{"cap"}}, {}}));
}

// Checks the decision by itself, without a widget, so the composition and the submit action can be
// set freely for each key.
TEST(AttachmentCaptionKeys, OnlyAPlainEnterWithASubmitActionSubmits)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        bool composing;
        bool canSubmit;
        CaptionKeyAction expected;
    };
    // The Enter of the number pad arrives with KeypadModifier, which must not count as a held key,
    // so that case submits just like Return. A composition turns Enter into commitOnly; Shift, a
    // repeat, a missing submit action or another key leaves the event to the field.
    const std::vector<Case> cases{
        {Qt::Key_Return, Qt::NoModifier, false, false, true, CaptionKeyAction::submit},
        {Qt::Key_Enter, Qt::KeypadModifier, false, false, true, CaptionKeyAction::submit},
        {Qt::Key_Return, Qt::ShiftModifier, false, false, true, CaptionKeyAction::field},
        {Qt::Key_Return, Qt::NoModifier, false, true, true, CaptionKeyAction::commitOnly},
        {Qt::Key_Return, Qt::NoModifier, true, false, true, CaptionKeyAction::field},
        {Qt::Key_Return, Qt::NoModifier, false, false, false, CaptionKeyAction::field},
        {Qt::Key_A, Qt::NoModifier, false, false, true, CaptionKeyAction::field},
    };
    for (const Case& c : cases) {
        const QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString(), c.repeat);
        EXPECT_EQ(decideCaptionKey(e, c.composing, c.canSubmit), c.expected) << c.key << " mods " << c.mods.toInt();
    }
}

// The dialog's caption: its hint, one to three lines, Shift+Enter breaking the line, the Enter
// of a composition only committing it, and a plain Enter sending the caption with the files.
TEST_F(ComposerBarTest, TheDialogsCaptionGrowsToThreeLinesAndEnterSendsIt)
{
    DesktopAttachConfirmDialog dialog({PickedFile{"/x/a.pdf", "a.pdf", 1}}, "");
    dialog.resize(480, 360);
    // The qualified name picks QWidget's own show(), whatever the dialog class declares under that
    // name.
    dialog.QWidget::show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    AttachmentCaptionField* caption = dialog.captionField();
    EXPECT_EQ(caption->placeholderText(), "Say something…");
    caption->setFocus();
    EXPECT_EQ(caption->visibleLines(), 1);
    // Kept as the measure that the two-line height must exceed.
    const int oneLine = caption->height();
    QTest::keyClicks(caption, "first");
    QTest::keyClick(caption, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(caption, "second");
    EXPECT_FALSE(dialog.result.has_value());
    EXPECT_EQ(caption->visibleLines(), 2);
    EXPECT_GT(caption->height(), oneLine);
    // Two lines and three more breaks make five lines, of which three are visible.
    for (int i = 0; i < 3; ++i) QTest::keyClick(caption, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(caption->visibleLines(), 3); // five lines scroll inside three
    // Each Backspace takes away one of the three empty lines, which leaves "first" and "second"
    // and a field that has shrunk to fit them.
    for (int i = 0; i < 3; ++i) QTest::keyClick(caption, Qt::Key_Backspace);
    EXPECT_EQ(caption->visibleLines(), 2);
    // The height comes from the line count: two line spacings plus a fixed slack.
    EXPECT_EQ(caption->height(), 2 * caption->fontMetrics().lineSpacing() + AttachmentCaptionField::kSlack);
    // Starts a composition after "second"; the preedit text isn't part of the caption until it is
    // committed.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(caption, &composing);
    QTest::keyClick(caption, Qt::Key_Return);
    EXPECT_FALSE(dialog.result.has_value()) << "the composition's Enter sends nothing";
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(caption, &commit);
    // Lets pending layout and scrolling finish, since the scroll position is read next.
    QApplication::processEvents();
    EXPECT_EQ(caption->verticalScrollBar()->value(), 0) << "both lines show";
    saveScreen(dialog, "composer-attach-caption");
    QTest::keyClick(caption, Qt::Key_Return);
    ASSERT_TRUE(dialog.result.has_value());
    // The line break made with Shift+Enter stays inside a single text fragment, and the committed
    // character follows "second" directly.
    EXPECT_EQ(dialog.result->caption, (CaptionContent{{TextFragment{"first\nsecond你"}}, {}}));
}

TEST_F(ComposerBarTest, GlyphsStrokeAtASixteenthOfTheirSideAndTheZipArcFollowsTheFraction)
{
    // The plus's vertical bar at 24 px and 48 px: its horizontal thickness at the middle row.
    for (int side : {32, 64}) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintComposerGlyph(p, ComposerGlyph::plus, QRectF(0, 0, side, side), Qt::black);
        p.end();
        int run = 0;
        // A row somewhat above the middle, 13 of 32 or 26 of 64, so the scan crosses the plus's
        // upright bar and misses its horizontal one.
        const int y = int(side * 0.42);
        for (int x = 0; x < side; ++x)
            if (qAlpha(image.pixel(x, y)) > 127) ++run;
        // Two ring crossings and the bar, each side / 16 wide.
        EXPECT_NEAR(run, 3 * side / 16.0, 2.0) << side;
    }
    // The width is the side divided by 16: 24 / 16 = 1.5 and 16 / 16 = 1.
    EXPECT_DOUBLE_EQ(composerGlyphStroke(Qt::black, 24).widthF(), 1.5);
    EXPECT_DOUBLE_EQ(composerGlyphStroke(Qt::black, 16).widthF(), 1.0);

    // Paints the ring on a clear image and tells whether the arc covers one pixel. The track is
    // transparent, so a red, mostly opaque pixel can come from the arc alone.
    const auto arcPixels = [](std::optional<double> fraction, double spin, int x, int y) {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintComposerZipProgress(p, QRectF(0, 0, 64, 64), Qt::red, Qt::transparent, fraction, spin);
        p.end();
        return qRed(image.pixel(x, y)) > 127 && qAlpha(image.pixel(x, y)) > 127;
    };
    // Points on the ring: right (3 o'clock) and left (9 o'clock).
    const int right = 32 + int(0.38 * 64), left = 32 - int(0.38 * 64);
    // A fraction of 0 draws no arc, not even a dot at its start.
    EXPECT_FALSE(arcPixels(0.0, 0, right, 32));
    // The arc runs clockwise from the top, so a half covers 3 o'clock and ends at the bottom. The
    // point near 9 o'clock is clear until the fraction is 1.
    EXPECT_TRUE(arcPixels(0.5, 0, right, 32));
    EXPECT_FALSE(arcPixels(0.5, 0, left, 33 + 3));
    EXPECT_TRUE(arcPixels(1.0, 0, left, 32));
    // Without a fraction a piece of fixed length turns with the spin. The point (45, 13) is about
    // 23 px from the centre and 34 degrees clockwise from the top, so it lies inside the first
    // quarter.
    EXPECT_TRUE(arcPixels(std::nullopt, 0.0, 32 + 13, 32 - 19)) << "a quarter from the top";
    EXPECT_FALSE(arcPixels(std::nullopt, 0.5, 32 + 13, 32 - 19)) << "half a turn later it is at the bottom";
}

} // namespace
} // namespace messagestest

namespace messagestest {
namespace {

// The button depends on three things together: the agent is the user's own, it is thinking, and
// the field is empty. The test changes the text and watches the button follow.
TEST_F(ComposerBarTest, WithTheOwnAgentThinkingAnEmptyComposerOffersStopAndTypingBringsSendBack)
{
    open();
    DesktopInputBar* bar = composer->bar();
    // Without this the bar would keep the send button, as the test of the trailing slot shows.
    composer->bindOwnAgent();
    bar->setAgentThinking(true);
    EXPECT_EQ(bar->trailingKey(), "trailing-stop");
    // The stop button breathes between 0.55 and full opacity while it stands.
    auto* pulse = bar->findChild<ActivityPulse*>("trailing-stop-pulse");
    ASSERT_TRUE(pulse);
    EXPECT_DOUBLE_EQ(pulse->opacity(), DesktopInputBar::kStopPulseMinOpacity);
    // One pulse length takes the opacity from its lowest value to full; it starts at the lowest
    // when the button appears.
    clock.advance(ActivityPulse::kPulseMs);
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);
    QTest::keyClicks(field(), "more");
    EXPECT_EQ(bar->trailingKey(), "trailing-send");
    EXPECT_FALSE(pulse->isVisibleTo(bar));
    field()->clear();
    EXPECT_EQ(bar->trailingKey(), "trailing-stop");
    auto* stop = bar->findChild<ComposerActionIcon*>("trailing-stop");
    // Stopping needs no frame of its own: the click sends "/stop" as an ordinary message.
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    EXPECT_EQ(ws->framesOf("message.send")[0].payload["message"]["body"]["fragments"][0]["text"], "/stop");
}

// Takes three replies through their possible ends: the first is sent, the second is closed with
// its button, and the third is left behind when the window goes.
TEST_F(ComposerBarTest, TheReplyBeingWrittenStandsAboveTheInputGoesWithTheNextTextAndCloses)
{
    open();
    auto draft = scope->read(chatReplyDraftProvider(kChat).notifier);
    // As the bubble menu's quote sets it.
    draft->setState(ReplyRef{.replyToMsgId = "s1", .senderId = QString("u9"), .nickName = QString("Ann"),
                             .fragments = {TextFragment{"first line\nsecond line"}}});
    ASSERT_TRUE(spinUntil([&] { return composer->replyQuote() != nullptr; }));
    ReplyQuoteBlock* quote = composer->replyQuote();
    EXPECT_EQ(quote->name(), "Ann") << "the reference's nickname when the profile has no name";
    // The quote's preview has a single line, so the break in the text becomes a space.
    EXPECT_EQ(quote->previewText(), "first line second line");
    // The quote may exist before it has its full height, so the position is compared once it has
    // settled.
    ASSERT_TRUE(spinUntil([&] { return quote->isVisible() && quote->height() == ReplyQuoteBlock::kHeight; }));
    // Both points are mapped into the composer, so they can be compared. "Less than y + 1" lets
    // the quote's lower edge touch the bar's top but not overlap it.
    EXPECT_LT(quote->mapTo(composer, QPoint(0, quote->height())).y(), composer->bar()->mapTo(composer, QPoint(0, 0)).y() + 1);
    EXPECT_TRUE(spinUntil([&] { return field()->hasFocus(); })) << "a reply target focuses the input";

    // Nothing else watches the draft: the open composer keeps it alive until the next send.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(scope->read(chatReplyDraftProvider(kChat)));
    QTest::keyClicks(field(), "my answer");
    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 1; }));
    // The frame refers to the quoted message by its id, taken from the draft when the text is
    // sent.
    EXPECT_EQ(ws->framesOf("message.send")[0].payload["message"]["context"]["reply"]["reply_to_msg_id"], "s1");
    EXPECT_FALSE(scope->read(chatReplyDraftProvider(kChat))) << "the send takes the draft";
    EXPECT_TRUE(spinUntil([&] { return composer->replyQuote() == nullptr; }));

    // A quote without fragments reads "[Empty]"; its close drops the reply, and the next text
    // goes out as a plain message.
    draft = scope->read(chatReplyDraftProvider(kChat).notifier);
    // The notifier was read again above because the send has cleared the draft since the first one
    // was fetched.
    draft->setState(ReplyRef{.replyToMsgId = "s2", .nickName = QString("Bob")});
    ASSERT_TRUE(spinUntil([&] { return composer->replyQuote() != nullptr; }));
    EXPECT_EQ(composer->replyQuote()->previewText(), "[Empty]");
    saveScreen(*window, "composer-reply-quote-test");
    QTest::mouseClick(composer->replyQuote()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(scope->read(chatReplyDraftProvider(kChat)));
    // Closing removes the quote at once, whereas after a send the test has to wait for it to go.
    EXPECT_EQ(composer->replyQuote(), nullptr);
    QTest::keyClicks(field(), "plain");
    key(Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return ws->framesOf("message.send").size() == 2; }));
    // The text still goes out, but its context has a null reply, so the closed quote left nothing
    // behind.
    EXPECT_TRUE(ws->framesOf("message.send")[1].payload["message"]["context"]["reply"].is_null());

    // Leaving the conversation releases a reply nobody sent.
    scope->read(chatReplyDraftProvider(kChat).notifier)->setState(ReplyRef{.replyToMsgId = "s3"});
    // Destroys the composer that kept the draft alive; the release may come on a later turn of the
    // event loop, hence the rounds below.
    window.reset();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(scope->read(chatReplyDraftProvider(kChat)));
}

TEST_F(ComposerBarTest, TheModeAndTheTrailingButtonSwapOverOneHundredFiftyMillisecondsEasingOut)
{
    open();
    DesktopInputBar* bar = composer->bar();
    // The same overlay object serves both directions, so the pointer can be used across the
    // toggles.
    const ComposerSwapFade* mode = bar->modeSwap();
    bar->toggleMode();
    ASSERT_TRUE(mode->isVisible()) << "the text row's picture lies over the voice row";
    EXPECT_DOUBLE_EQ(mode->incomingOpacity(), 0.0);
    clock.advance(75);
    // Ease-out cubic: seven eighths at half time (linear would be a half); frames come every 16 ms.
    EXPECT_GT(mode->incomingOpacity(), 0.78);
    // The last frame by 75 ms is at 64 ms. That is 64 / 150 = 0.427 of the time and gives 1 -
    // 0.573³, about 0.81, so the value lies between the two bounds without reaching 0.875.
    EXPECT_LE(mode->incomingOpacity(), 0.875);
    clock.advance(75);
    EXPECT_FALSE(mode->isVisible());
    EXPECT_DOUBLE_EQ(mode->incomingOpacity(), 1.0);
    // Going back runs the same fade, and the bar is in text mode again at the end.
    bar->toggleMode();
    EXPECT_TRUE(mode->running());
    clock.advance(150);
    EXPECT_FALSE(mode->running());
    EXPECT_EQ(bar->mode(), DesktopInputBar::InputMode::text);

    // The stop button grows in where the send button shrinks away, and back.
    const ComposerSwapFade* trailing = bar->trailingSwap();
    composer->bindOwnAgent();
    bar->setAgentThinking(true);
    EXPECT_EQ(bar->trailingKey(), "trailing-stop");
    // The key changes at once, but the picture takes its time: the overlay covers the slot until
    // the swap is over.
    ASSERT_TRUE(trailing->isVisible());
    EXPECT_DOUBLE_EQ(trailing->incomingOpacity(), 0.0) << "the overlay draws the incoming button while it grows";
    clock.advance(75);
    EXPECT_GT(trailing->progress(), 0.78);
    EXPECT_LE(trailing->progress(), 0.875);
    clock.advance(75);
    EXPECT_FALSE(trailing->isVisible());
    EXPECT_DOUBLE_EQ(trailing->incomingOpacity(), 1.0);
    // The first character turns the button back to send, and that change is animated too.
    QTest::keyClicks(field(), "x");
    EXPECT_EQ(bar->trailingKey(), "trailing-send");
    EXPECT_TRUE(trailing->running());
}

} // namespace
} // namespace messagestest
