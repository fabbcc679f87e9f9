// Selection mode in the chat room over the real notifier, database file and fake service: the
// bubble menu's entry, the bar's labels and zip notice, Escape, bulk delete and forwarding.
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/selection/room_selection.h"
#include "app/features/chat/presentation/selection/selection_bar.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include "platform/widgets/snack_host.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QToolButton>

namespace messagestest {
namespace {

// Each test calls open() first, then drives the selection through sel() and checks the result on
// the bar, the view, the snacks or the notifier's state. Nothing is built in a constructor or
// SetUp here, so sel() and room must not be used before open() has succeeded.
class RoomSelectionTest : public MessageNotifierFixture {
protected:
    // Needs a non-empty list ordered oldest first, because stored.back() supplies the read mark.
    // The ASSERTs in here return from this helper only, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void open(std::vector<Message> stored)
    {
        // The friend and user replies are registered before start(), so any request made during
        // start-up already finds its answer.
        fake.rest("GET", "/friendships")
            .reply(testsupport::FakeResponse::ok({{"friends", Json::array({{{"id", "u2"}, {"nickname", "Ben"}, {"avatar_url", ""},
                                                                              {"type", "human"}, {"remark", ""}}})}}));
        fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}));
        ASSERT_NO_FATAL_FAILURE(start());
        ChatMessageRepository repo(*database());
        testsupport::runTask(repo.upsertFinalizedMany(stored));
        // Puts the read cursor at the newest stored message, so none of the stored rows is later
        // than it when the room opens.
        testsupport::runTask(scope->read(chatCursorRepositoryProvider)->markRead(kChat, stored.back().emittedAt));
        waitSeeded(kChat);
        room = std::make_unique<ChatRoomPage>(*scope, nullptr,
                                              ChatRoomArgs{.sessionId = kChat, .name = "Ben", .peerId = kPeer, .inDetailPane = true});
        room->resize(700, 600);
        SnackHost::install(room.get());
        room->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(room.get()));
        // An exposed window may not have laid out its rows yet; tests that read row geometry or
        // layouts need at least one realised row.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !room->view()->realisedRowGeometry().isEmpty(); }));
    }
    // Builds a message that holds images only: the text fragment is dropped and each image gets
    // its own URL. For id "a" and count 4 these run from /files/a0.png to /files/a3.png.
    Message withImages(const QString& id, int count, int64_t at)
    {
        Message m = textMessage(id, at, "", kPeer);
        m.fragments.clear();
        for (int i = 0; i < count; ++i)
            m.fragments.push_back(Fragment(MediaFragment{.kind = "image", .url = "/files/" + id + QString::number(i) + ".png"}));
        return m;
    }
    // Searches from the room's top-level window and counts the snack widgets that exist at that
    // moment with exactly this text, so a repeated notice shows up as 2.
    int snacksWith(const QString& text) const
    {
        int n = 0;
        for (AppSnackBar* s : room->window()->findChildren<AppSnackBar*>())
            if (s->message() == text) ++n;
        return n;
    }
    RoomSelection& sel() { return *room->selection(); }
    // As a member of the derived class it is destroyed before the base fixture's members, so the
    // page goes before the scope it was built on.
    std::unique_ptr<ChatRoomPage> room;
};

TEST_F(RoomSelectionTest, TheMenuEntryStartsTheModeWithExactlyThatRowAndEscapeLeavesIt)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    ASSERT_NO_FATAL_FAILURE(open({textMessage("m1", t, "one"), textMessage("m2", t + 1000, "two"), textMessage("m3", t + 2000, "three")}));
    const Message m2 = stateOf().items.at(1);
    EXPECT_TRUE(room->transcript()->menuEntriesFor(m2).contains("Select multiple"));
    // Two other rows are selected first, so the check below proves that the menu entry replaces
    // the selection instead of adding m2 to it.
    sel().enter("m1");
    sel().toggle("m3");
    room->transcript()->onSelectMultiple(m2);
    EXPECT_TRUE(sel().active());
    EXPECT_EQ(sel().selectedKeys(), QStringList({"m2"}));
    EXPECT_TRUE(room->view()->selectionMode());
    EXPECT_TRUE(sel().bar()->isVisible());

    QTest::keyClick(room.get(), Qt::Key_Escape);
    EXPECT_FALSE(sel().active());
    EXPECT_FALSE(sel().bar()->isVisible());
    // Outside the mode Escape does nothing here.
    QTest::keyClick(room.get(), Qt::Key_Escape);
    EXPECT_FALSE(sel().active());
}

TEST_F(RoomSelectionTest, CancelLabelsFollowTheCountAndTheShape)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    ASSERT_NO_FATAL_FAILURE(open({textMessage("m1", t, "one"), textMessage("m2", t + 1000, "two")}));
    sel().enter("m1");
    EXPECT_EQ(sel().bar()->cancelText(), "Cancel (1)");
    EXPECT_FALSE(sel().bar()->badgeShown());
    sel().toggle("m2");
    // The badge marker sits before the number, and it appears only from the second row on: one row
    // gives plain "Cancel (1)".
    EXPECT_EQ(sel().bar()->cancelText(), "Cancel (<badge>2)");
    EXPECT_EQ(sel().bar()->badge()->shape(), BatchForwardShape::markdown);
    EXPECT_EQ(sel().bar()->badge()->accessibleName(), "Forward as md");
    saveScreen(*room, "forward-selection-bar");
    sel().toggle("m1");
    sel().toggle("m2");
    EXPECT_TRUE(sel().active()) << "unchecking the last row keeps the mode";
    EXPECT_EQ(sel().bar()->cancelText(), "Cancel");
    EXPECT_FALSE(sel().bar()->forwardButton()->isEnabled());
    EXPECT_FALSE(sel().bar()->deleteButton()->isEnabled());
}

TEST_F(RoomSelectionTest, TheZipNoticeShowsOncePerCrossingOfTen)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    // The images add up as rows are checked: a and b make 8, c brings 11 and d brings 12. Only the
    // step from 8 to 11 crosses the limit.
    ASSERT_NO_FATAL_FAILURE(open({withImages("a", 4, t), withImages("b", 4, t + 1000), withImages("c", 3, t + 2000), withImages("d", 1, t + 3000)}));
    sel().enter("a");
    sel().toggle("b");
    EXPECT_FALSE(sel().noticeShown());
    sel().toggle("c");
    EXPECT_TRUE(sel().noticeShown());
    EXPECT_EQ(snacksWith("Over 10 attachments — they'll go as one zip"), 1);
    sel().toggle("d");
    EXPECT_EQ(snacksWith("Over 10 attachments — they'll go as one zip"), 1) << "no repeat while above 10";
    // Goes from 12 to 11, which is still over the limit, and then to 8, which clears the notice so
    // that the next crossing can raise it again.
    sel().toggle("d");
    sel().toggle("c");
    EXPECT_FALSE(sel().noticeShown());
    sel().toggle("c");
    EXPECT_TRUE(sel().noticeShown()) << "crossing again shows it again";
    EXPECT_EQ(sel().bar()->badge()->shape(), BatchForwardShape::zipped);
}

TEST_F(RoomSelectionTest, BulkDeleteCountsOnlyMessagesItDeletes)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    ASSERT_NO_FATAL_FAILURE(open({textMessage("m1", t, "one"), textMessage("m2", t + 1000, "two"), textMessage("m3", t + 2000, "three")}));
    QStringList asked;
    // The replacement dialog records its text and agrees. It captures asked by reference, which is
    // sound because runTask finishes the deletion before the test's locals go.
    sel().confirm = [&](QWidget*, QString, QString message) -> Task<bool> {
        asked << message;
        co_return true;
    };
    sel().enter("m1");
    sel().toggle("m3");
    // A key that matches no message in the room. Three keys are now selected, but the question and
    // the final snack must both say 2.
    sel().toggle("cm-unsent-client-id");
    testsupport::runTask(sel().deleteSelected());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), "Delete 2 selected messages? This can't be undone.");
    EXPECT_FALSE(sel().active());
    EXPECT_EQ(snacksWith("Deleted 2 messages"), 1);
    for (const Message& m : stateOf().items) EXPECT_NE(m.id, "m3");
}

TEST_F(RoomSelectionTest, ADismissedConfirmationKeepsTheSelection)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    ASSERT_NO_FATAL_FAILURE(open({textMessage("m1", t, "one"), textMessage("m2", t + 1000, "two")}));
    sel().confirm = [](QWidget*, QString, QString) -> Task<bool> { co_return false; };
    sel().enter("m1");
    // Runs to the end with the answer "no": the mode stays on and both messages remain.
    testsupport::runTask(sel().deleteSelected());
    EXPECT_TRUE(sel().active());
    EXPECT_EQ(stateOf().items.size(), 2);
}

TEST_F(RoomSelectionTest, AMessageAwaitingItsAcknowledgementOffersForwardButNothingThatNeedsItsId)
{
    const int64_t t = clock.nowMs() - 3'600'000;
    ASSERT_NO_FATAL_FAILURE(open({textMessage("m1", t, "one")}));
    testsupport::runTask(notifier()->sendText("on its way", "direct", kPeer));
    const Message pending = stateOf().items.back();
    ASSERT_TRUE(pending.id.isEmpty()) << "the service has not answered";
    // With no id yet, the row is keyed by "cm-" plus the client message id, and the view's lookups
    // below need that key.
    const QString key = "cm-" + pending.clientMsgId.value_or(QString());
    // The new row is laid out some time after the state changes; until then realisedLayout gives
    // null and the next statement would dereference it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return room->view()->realisedLayout(key) != nullptr; }));
    // The bubble's rectangle is relative to its row, so the row's top is added to get a viewport
    // position: a centre at y 20 in a row starting at 300 gives 320.
    const QPoint at = room->view()->realisedLayout(key)->bubbleRect().center() +
                      QPoint(0, room->view()->realisedRowGeometry().value(key).top());
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, room->view()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(room->view()->viewport(), &press);
    // Closes the popup the event may have opened, so it doesn't keep grabbing input; the entries
    // are read from lastMenuItems() instead.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    QStringList labels;
    std::function<void()> forward;
    for (const ContextMenuItem& item : room->transcript()->lastMenuItems()) {
        if (!item.label.isEmpty()) labels << item.label;
        // The action is copied out and run after the loop, once the list of labels has been
        // checked.
        if (item.label == "Forward") forward = item.onTap;
    }
    // "Select multiple", which a stored message offers, must be absent while the id is empty.
    EXPECT_EQ(labels, QStringList({"Copy all", "Forward", "Share"}));
    ASSERT_TRUE(forward);
    forward();
    // The picker answers through the event loop, so its snack is waited for; seeing it shows that
    // the forward got past the missing id.
    ASSERT_TRUE(testsupport::spinUntil([&] { return snacksWith("No chats to forward to") == 1; }))
        << "the forward goes to its picker";
}

} // namespace
} // namespace messagestest
