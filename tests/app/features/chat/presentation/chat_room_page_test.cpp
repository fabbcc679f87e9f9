// The chat room over the real message notifier, database file and fake service: the header,
// paging older history as the reader nears the top, the pill that counts others' messages
// below, locating a message far back, the peer-gone banner and a group's announcements.
#include "app/core/router/desktop_layout.h"
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/composer/desktop_composer.h"
#include "app/features/chat/presentation/media/pending_voice_bubble.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/room_composer.h"
#include "app/features/chat/presentation/room/group_announcement_banner.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"
#include "app/core/widgets/shared/unified_avatar.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace messagestest {
namespace {

// Drives a real ChatRoomPage against scripted REST answers and a clock the tests move by hand.
// Each test registers any extra answers or provider overrides first, then calls open(), which
// starts the scope, stores messages, sets the read position and shows the room. From there a test
// scrolls, clicks, advances the clock or hands frames to the notifier, and reads the outcome from
// the page, the notifier's state or the providers. Work that finishes through the event loop is
// awaited with spinUntil, while timed effects are checked right after the clock moves.
Json chatRoomTestFriend(const std::string& id, const std::string& name)
{
    return {{"id", id}, {"nickname", name}, {"avatar_url", ""}, {"type", "human"}, {"remark", ""}};
}

// Holds the room under test and the helpers that open it and feed it input. The room is a member
// of the derived class, so it is destroyed before the members of the base fixture.
class ChatRoomPageTest : public MessageNotifierFixture {
protected:
    // Opens a room holding the given number of stored messages, m0 being the oldest. A negative
    // readUpTo marks them all as read; otherwise it is the index of the last read message, so 10
    // leaves m11 as the first unread. The function must return void because the ASSERT macros
    // inside it return without a value.
    void open(int stored, ChatRoomArgs args, bool peerIsFriend = true, int64_t readUpTo = -1)
    {
        fake.rest("GET", "/friendships")
            .reply(testsupport::FakeResponse::ok({{"friends", peerIsFriend ? Json::array({chatRoomTestFriend("u2", "Ben")}) : Json::array()}}));
        fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}));
        // The overrides are moved out here, so a test has to add its own to extra before calling
        // open().
        start(std::move(extra));
        std::vector<Message> all;
        // Times start a day before the clock's present and step by one minute, so index order is
        // also time order and m60 is an hour later than m0. Even 300 messages span just five hours
        // and stay in the past, older than anything a test receives later.
        for (int i = 0; i < stored; ++i)
            all.push_back(textMessage(QString("m%1").arg(i), clock.nowMs() - 86'400'000 + int64_t(i) * 60'000,
                                      QString("Message number %1").arg(i), kPeer, args.sessionId));
        ChatMessageRepository repo(*database());
        testsupport::runTask(repo.upsertFinalizedMany(all));
        // Everything read: the room opens at the bottom without paging back to a first unread.
        if (!all.empty() && readUpTo < 0)
            testsupport::runTask(scope->read(chatCursorRepositoryProvider)->markRead(args.sessionId, all.back().emittedAt));
        // at() throws when the index lies outside the stored messages, so a wrong readUpTo stops
        // the test instead of marking an arbitrary time.
        if (readUpTo >= 0) testsupport::runTask(scope->read(chatCursorRepositoryProvider)->markRead(args.sessionId, all.at(readUpTo).emittedAt));
        // The messages and the read position are written before this wait and before the page
        // exists, so the room opens on finished data. The session id is also used up to here,
        // because the next line moves args away.
        waitSeeded(args.sessionId);
        room = std::make_unique<ChatRoomPage>(*scope, nullptr, std::move(args));
        room->resize(700, 600);
        room->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(room.get()));
        // An empty room has no row to wait for, so waiting there would run into the timeout.
        if (stored > 0) ASSERT_TRUE(testsupport::spinUntil([&] { return !room->view()->realisedRowGeometry().isEmpty(); }));
    }
    // The route's name differs from the friend's nickname \"Ben\" on purpose of telling them
    // apart: a title reading \"Ben\" must have come from the friend list.
    static ChatRoomArgs direct()
    {
        return ChatRoomArgs{.sessionId = kChat, .name = "Ben from the route", .peerId = kPeer, .inDetailPane = true};
    }
    // Handling one event can post another, such as a layout request followed by a repaint, so a
    // single pass may not be enough.
    void settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Delivers the event synchronously to the widget itself. The button is the left one for each
    // type, while held is the state after the event, which is why a release passes NoButton.
    void mouseOn(QWidget* w, QEvent::Type type, Qt::MouseButtons held, QPoint at)
    {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    std::vector<ProviderOverride> extra;
    std::unique_ptr<ChatRoomPage> room;
};

// Of 200 messages the newest 50, m150 to m199, are loaded at first. Jumping to the top brings in
// one more page, so the state then holds 100 items, starting at m100.
TEST_F(ChatRoomPageTest, ShowsTheFriendsNameAndPagesOlderHistoryNearTheTop)
{
    open(200, direct());
    EXPECT_TRUE(testsupport::spinUntil([&] { return room->title()->titleText() == "Ben"; })) << room->title()->titleText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(activeChatProvider) == kChat; })) << "the active-chat marker";
    EXPECT_EQ(stateOf().items.size(), 50);
    EXPECT_TRUE(room->nearBottom());
    room->view()->jumpToPixels(0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return stateOf().items.size() == 100; })) << "one page of 50 within 400 px of the top";
    EXPECT_FALSE(room->nearBottom());
    EXPECT_TRUE(room->scrollButtonShown());
    EXPECT_FALSE(room->pillShown());
    saveScreen(*room, "chat-room-direct-test");
    // Destroying the page is what clears the marker, so the provider is read after the reset.
    room.reset();
    EXPECT_EQ(scope->read(activeChatProvider), std::nullopt) << "cleared while it names this room";
}

TEST_F(ChatRoomPageTest, ThePillCountsOthersMessagesBelowAndTheTapReturnsToTheBottom)
{
    open(60, direct());
    // The reader has to be away from the bottom before the messages arrive, since the pill counts
    // what lands below the visible part.
    room->view()->jumpToPixels(room->view()->scrollMax() - 400);
    settle();
    ASSERT_FALSE(room->nearBottom());
    for (int i = 0; i < 3; ++i) {
        // Just the id of this message is used; the text and sender that reach the notifier are
        // those in the frame below. The added i keeps the three times distinct and in order.
        Message incoming = textMessage(QString("new%1").arg(i), clock.nowMs() + i, "fresh");
        testsupport::runTask(notifier()->onReceive(frame("message.send",
            {{"message_id", incoming.id.toStdString()}, {"message_mode", "normal"},
             {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "fresh"}}})}}}}}}, "u2", kChat, clock.nowMs() + i)));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return room->newMessageCount() == 3; })) << room->newMessageCount();
    EXPECT_TRUE(room->pillShown());
    EXPECT_FALSE(room->scrollButtonShown()) << "never both";
    room->jumpToBottomFromPill();
    EXPECT_EQ(room->newMessageCount(), 0);
    EXPECT_FALSE(room->pillShown());
}

// With 300 stored, the first window is m250 to m299. One older page reaches m200 and a second
// reaches m150, so m170 comes in with the second and 50 + 2 × 50 = 150 items are loaded.
TEST_F(ChatRoomPageTest, LocatingAMessageFarBackPagesItInParksAndFlashes)
{
    open(300, direct());
    testsupport::runTask(room->scrollToOriginal("m170"));
    EXPECT_EQ(stateOf().items.size(), 150) << "80 back from the window: two pages";
    EXPECT_EQ(room->highlightedRow(), "m170");
    EXPECT_TRUE(room->view()->realisedRowGeometry().contains("m170"));
    clock.advance(950);
    EXPECT_TRUE(room->highlightedRow().isEmpty()) << "the flash ends after 950 ms";
}

// The friend list is empty here, yet the user lookup for u2 still answers. The peer therefore
// exists as a user, and the banner follows from the missing friendship.
TEST_F(ChatRoomPageTest, APeerWhoIsNoFriendGetsTheBannerAfterOneReloadAndTheBarReplacesTheComposer)
{
    open(5, direct(), false);
    auto* composer = new QWidget;
    room->setComposer(composer);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !room->availabilityBannerText().isEmpty(); }));
    EXPECT_EQ(room->availabilityBannerText(), "This friend has been deleted");
    EXPECT_EQ(room->unavailableText(), "Can't send messages");
    // A widget can be out of sight because it is hidden itself or because a parent below the room
    // is; either satisfies the check.
    EXPECT_TRUE(composer->isHidden() || !composer->isVisibleTo(room.get()));
    saveScreen(*room, "chat-room-peer-gone-test");

}

// The three participants give the \"(3)\" in the header, and the first announcement's bold marks
// are dropped from the shown text. With two announcements, the second rotation wraps round to the
// first.
TEST_F(ChatRoomPageTest, AGroupShowsItsAnnouncementsAndADismissalHidesThem)
{
    fake.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "g1"}, {"type", "group"}, {"title", "Team"},
        {"announcement_revision", 2}, {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u2"}}, {{"user_id", "u3"}}})}}}}));
    fake.rest("GET", "/conversations/g1/announcements").reply(testsupport::FakeResponse::ok({{"announcements", Json::array({
        {{"id", "a1"}, {"content", "**First** notice"}}, {{"id", "a2"}, {"content", "Second notice"}}})}}));
    open(3, ChatRoomArgs{.sessionId = "g1", .name = "Team", .isGroup = true, .inDetailPane = true});
    GroupAnnouncementBanner* banner = room->announcementBanner();
    ASSERT_TRUE(banner);
    ASSERT_TRUE(testsupport::spinUntil([&] { return banner->shownText() == "First notice"; }))
        << banner->shownText().toStdString() << " hidden " << banner->isHidden() << " details " << fake.requests("GET", "/v1/conversations/g1").size()
        << " list " << fake.requests("GET", "/v1/conversations/g1/announcements").size();
    EXPECT_TRUE(testsupport::spinUntil([&] { return room->title()->countText() == "(3)"; })) << room->title()->countText().toStdString();
    clock.advance(GroupAnnouncementBanner::kRotateMs);
    EXPECT_EQ(banner->shownText(), "Second notice");
    clock.advance(GroupAnnouncementBanner::kRotateMs);
    EXPECT_EQ(banner->shownText(), "First notice");
    saveScreen(*room, "chat-room-group-test");
    banner->closeButton()->click();
    EXPECT_TRUE(banner->isHidden());
    // What is stored for the group is the dismissed revision, the 2 from the conversation's
    // details.
    EXPECT_EQ(scope->read(groupAnnouncementPrefsProvider).value("g1"), 2);
}

TEST_F(ChatRoomPageTest, AnOpenRoomsBannerHidesWhenTheGroupsPageRecordsTheAnnouncementsAsSeen)
{
    fake.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "g1"}, {"type", "group"}, {"title", "Team"},
        {"announcement_revision", 2}, {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u2"}}})}}}}));
    fake.rest("GET", "/conversations/g1/announcements").reply(testsupport::FakeResponse::ok({{"announcements", Json::array({
        {{"id", "a1"}, {"content", "Notice"}}})}}));
    open(3, ChatRoomArgs{.sessionId = "g1", .name = "Team", .isGroup = true, .inDetailPane = true});
    GroupAnnouncementBanner* banner = room->announcementBanner();
    ASSERT_TRUE(testsupport::spinUntil([&] { return banner->shownText() == "Notice"; }));
    // What the group's information page does when its announcements open.
    scope->read(groupAnnouncementPrefsProvider.notifier)->dismiss("g1", 1);
    // Gives the banner the chance to react to the change; without it the next check would pass
    // simply because nothing had been delivered yet.
    testsupport::processEvents();
    EXPECT_FALSE(banner->isHidden()) << "revision 1 seen, 2 is current";
    scope->read(groupAnnouncementPrefsProvider.notifier)->dismiss("g1", 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return banner->isHidden(); }));
}

// The order on a tap matters: the revision is recorded and the banner hidden, and the injected
// openAnnouncements port receives the chat id. The port is put in extra before open(), which hands
// the overrides to the scope.
TEST_F(ChatRoomPageTest, TheBannerSlidesBetweenAnnouncementsAndATapOpensThePageAfterDismissing)
{
    QStringList opened;
    extra.push_back(conversationToolPortsProvider.overrideWithValue(ConversationToolPorts{
        .openAnnouncements = [&opened](QPointer<QWidget>, QString chatId) -> Task<void> {
            opened << chatId;
            co_return;
        }}));
    fake.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", {{"id", "g1"}, {"type", "group"}, {"title", "Team"},
        {"announcement_revision", 4}, {"participants", Json::array({{{"user_id", "u1"}}, {{"user_id", "u2"}}})}}}}));
    fake.rest("GET", "/conversations/g1/announcements").reply(testsupport::FakeResponse::ok({{"announcements", Json::array({
        {{"id", "a1"}, {"content", "One"}}, {{"id", "a2"}, {"content", "Two"}}})}}));
    open(3, ChatRoomArgs{.sessionId = "g1", .name = "Team", .isGroup = true, .inDetailPane = true});
    GroupAnnouncementBanner* banner = room->announcementBanner();
    ASSERT_TRUE(testsupport::spinUntil([&] { return banner->shownText() == "One"; }));
    EXPECT_DOUBLE_EQ(banner->line()->switchProgress(), 1.0) << "the first line shows without a switch";
    clock.advance(GroupAnnouncementBanner::kRotateMs);
    EXPECT_EQ(banner->shownText(), "Two");
    // Halfway through, the progress is checked only to lie strictly between 0 and 1, so the test
    // does not depend on the easing curve. The second half then has to land exactly on 1.
    clock.advance(GroupAnnouncementBanner::kSwitchMs / 2);
    const double half = banner->line()->switchProgress();
    EXPECT_GT(half, 0.0);
    EXPECT_LT(half, 1.0) << "the switch runs for 400 ms";
    clock.advance(GroupAnnouncementBanner::kSwitchMs / 2);
    EXPECT_DOUBLE_EQ(banner->line()->switchProgress(), 1.0);

    QTest::mouseClick(banner, Qt::LeftButton, Qt::NoModifier, QPoint(40, banner->height() / 2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{"g1"});
    // The value is the group's announcement_revision of 4, not the number of announcements, which
    // is 2.
    EXPECT_EQ(scope->read(groupAnnouncementPrefsProvider).value("g1"), 4) << "recorded before the page opens";
    EXPECT_TRUE(banner->isHidden());
}

// The peer of this room is the user's own id, and nothing is stored, so the hint shows at once.
// The user's own note is enough to remove it from the room that is already open.
TEST_F(ChatRoomPageTest, TheSelfChatShowsItsLockHintOnlyWhileEmpty)
{
    open(0, ChatRoomArgs{.sessionId = "self", .name = "Me", .peerId = kMe, .inDetailPane = true});
    EXPECT_TRUE(room->selfChatHintShown());
    auto* hint = room->findChild<QLabel*>("chat-self-hint-text");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Only you can see this — keep files, jot notes, and sync across devices.");
    saveScreen(*room, "chat-room-self-hint-test");
    testsupport::runTask(notifier("self")->onReceive(frame("message.send",
        {{"message_id", "n1"}, {"message_mode", "normal"},
         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "note"}}})}}}}}}, kMe, "self", clock.nowMs())));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !room->selfChatHintShown(); }));

    // A direct chat never shows it.
    room.reset();
    // Nothing was stored for this chat either, so an empty transcript alone does not bring up the
    // hint.
    room = std::make_unique<ChatRoomPage>(*scope, nullptr, direct());
    EXPECT_FALSE(room->selfChatHintShown());
}

// Dragging down makes the composer lower and dragging up makes it higher. Each drag starts from
// the height in force: 80 + 20 = 100, then 100 - 30 = 70, then 70 - 20 = 50, which is raised to
// 64. The last gives 64 - 20 = 44, below 48, so the stored height is cleared.
TEST_F(ChatRoomPageTest, TheHandleAboveTheComposerStoresTheDraggedHeight)
{
    open(3, direct());
    QWidget* handle = room->composerHeightHandle();
    ASSERT_TRUE(handle);
    auto* composer = new QWidget;
    // This fixed 80 is the automatic height that the first two drags start from, as no height is
    // stored yet.
    composer->setFixedHeight(80);
    room->setComposer(composer);
    settle();
    auto height = [&] { return scope->read(desktopInputBarHeightProvider); };
    // A positive dy moves the pointer down. The press sets the starting point, so the move and the
    // release both use the same offset from it rather than adding up.
    auto drag = [&](int dy) {
        const QPoint from(50, 7);
        mouseOn(handle, QEvent::MouseButtonPress, Qt::LeftButton, from);
        mouseOn(handle, QEvent::MouseMove, Qt::LeftButton, from + QPoint(0, dy));
        mouseOn(handle, QEvent::MouseButtonRelease, Qt::NoButton, from + QPoint(0, dy));
    };
    drag(20);
    EXPECT_EQ(height(), std::nullopt) << "down from the automatic 80 to 60 stays automatic";
    drag(-20);
    EXPECT_EQ(height(), 100.0);
    drag(30);
    EXPECT_EQ(height(), 70.0);
    drag(20);
    EXPECT_EQ(height(), 64.0) << "50 is clamped";
    drag(20);
    EXPECT_EQ(height(), std::nullopt) << "below 48 returns to automatic";

    // Outside the right pane there is no handle.
    room.reset();
    ChatRoomArgs pushed = direct();
    pushed.inDetailPane = false;
    // The same chat outside the detail pane is otherwise built alike, so the missing handle
    // follows from inDetailPane alone.
    room = std::make_unique<ChatRoomPage>(*scope, nullptr, pushed);
    EXPECT_EQ(room->composerHeightHandle(), nullptr);
}

// pillShown() tells whether the pill is wanted and changes at once, while the widget lags behind
// it by the 150 ms fade. That is why the pill counts as shown before its cue reaches 1, and is
// still visible for a while after it stops counting as shown.
TEST_F(ChatRoomPageTest, ThePillFadesInAndOutOver150Ms)
{
    open(60, direct());
    room->view()->jumpToPixels(room->view()->scrollMax() - 400);
    settle();
    testsupport::runTask(notifier()->onReceive(frame("message.send",
        {{"message_id", "late"}, {"message_mode", "normal"},
         {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "late"}}})}}}}}}, "u2", kChat, clock.nowMs())));
    ASSERT_TRUE(testsupport::spinUntil([&] { return room->newMessageCount() == 1; }));
    auto* pill = room->findChild<QPushButton*>("new-messages-pill");
    ASSERT_TRUE(pill);
    EXPECT_TRUE(room->pillShown());
    EXPECT_LT(room->pillCueValue(), 1.0);
    clock.advance(75);
    EXPECT_GT(room->pillCueValue(), 0.0);
    // Halfway through the fade the button is narrower than its size hint; it reaches the full hint
    // when the cue is 1.
    EXPECT_LT(pill->width(), pill->sizeHint().width()) << "scaled with the fade";
    clock.advance(75);
    EXPECT_DOUBLE_EQ(room->pillCueValue(), 1.0);
    EXPECT_EQ(pill->size(), pill->sizeHint());
    room->jumpToBottomFromPill();
    EXPECT_FALSE(room->pillShown());
    EXPECT_TRUE(pill->isVisible()) << "it fades out";
    clock.advance(150);
    EXPECT_TRUE(pill->isHidden());
}

TEST_F(ChatRoomPageTest, TheFirstUnreadOpensAtTheTopUnderTheUnreadDivider)
{
    // 40 stored, read up to the 10th: 29 unread do not fit.
    open(40, direct(), true, 10);
    ASSERT_TRUE(testsupport::spinUntil([&] { return room->unreadDividerKey().has_value(); }));
    EXPECT_EQ(*room->unreadDividerKey(), "m11");
    EXPECT_EQ(room->view()->unreadDividerRow(), "m11");
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QRect r = room->view()->realisedRowGeometry().value("m11");
        // value() returns a null rectangle for a row that is not realised, and its top is 0, so
        // without the isNull() check a missing row would pass as being at the top. The tolerance
        // of one pixel leaves room for rounding.
        return !r.isNull() && std::abs(r.top()) <= 1;
    })) << "the divider and the first unread at the top";
    const TranscriptRowLayout* row = room->view()->realisedLayout("m11");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->dividerRect().isNull());
    EXPECT_GT(row->bubbleRect().top(), row->dividerRect().bottom()) << "the divider stands above the bubble";
    // The divider belongs to the first unread row, so the next unread one has none.
    EXPECT_TRUE(room->view()->realisedLayout("m12")->dividerRect().isNull());
    saveScreen(*room, "chat-room-unread-divider-test");
}

// A recorder that starts at once and hands a short clip back.
class RoomVoiceClipRecorder : public VoiceRecorder {
public:
    // Lets the test tell a discarded recording from one that was stopped to be sent.
    int cancels = 0;
    Task<bool> startRecording() override { co_return true; }
    void cancelRecording() override { ++cancels; }
    Task<std::optional<AudioRecordingResult>> stopRecording() override { co_return AudioRecordingResult{"mp4", 3}; }
};

// Two recordings run on the same bar. Escape discards the first after 12.4 s, and the second is
// left to reach the 60 s limit, where it ends by itself and adds one message. Both must remove the
// bubble and clear the recording start.
TEST_F(ChatRoomPageTest, ARecordingEndsTheTranscriptWithThePendingBubbleUntilItIsSentOrDiscarded)
{
    open(40, direct());
    attachDesktopComposer(*room, *scope);
    auto* composer = room->findChild<DesktopComposer*>();
    ASSERT_TRUE(composer);
    DesktopInputBar* bar = composer->bar();
    // The test keeps its own shared pointer so that it can read the cancel count after handing the
    // recorder to the bar.
    auto recorder = std::make_shared<RoomVoiceClipRecorder>();
    bar->setRecorder(recorder);
    bar->setMode(DesktopInputBar::InputMode::voice);
    settle();
    // Scrolling away first gives the start of the recording something to undo; at the bottom
    // already, the later nearBottom() check would prove nothing.
    room->view()->jumpToPixels(room->view()->scrollMax() - 600);
    settle();
    ASSERT_FALSE(room->nearBottom());

    bar->startVoiceRecording();
    ASSERT_TRUE(testsupport::spinUntil([&] { return bar->voiceState() == DesktopInputBar::VoiceState::recording; }));
    PendingVoiceBubble* bubble = room->pendingVoiceBubble();
    ASSERT_TRUE(bubble);
    EXPECT_EQ(room->recordingStart(), clock.nowMs());
    settle();
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->secondsText(), "0″");
    // After the last row, above the composer; the face, 8 px and the 32 px avatar at the right.
    const QRect transcriptBox(room->transcript()->mapTo(room.get(), QPoint()), room->transcript()->size());
    // The bubble and the transcript may have different parents, so both rectangles are mapped to
    // the room's coordinates before they are compared.
    const QRect bubbleBox(bubble->mapTo(room.get(), QPoint()), bubble->size());
    EXPECT_GE(bubbleBox.top(), transcriptBox.bottom());
    EXPECT_LE(bubbleBox.bottom(), composer->mapTo(room.get(), QPoint()).y());
    // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1: a 16 px margin
    // puts the avatar's last pixel at width - 17. In the same way, the face's right edge needs + 1
    // before the 8 px gap is added.
    EXPECT_EQ(bubble->avatar()->geometry().right(), bubble->width() - 16 - 1);
    EXPECT_EQ(bubble->avatar()->width(), 32);
    EXPECT_EQ(bubble->faceRect().right() + 1 + 8, bubble->avatar()->geometry().left());
    EXPECT_EQ(bubble->height(), bubble->faceRect().height() + 8);
    EXPECT_TRUE(testsupport::spinUntil([&] { return room->nearBottom(); })) << "starting returns to the newest rows";

    clock.advance(12'400);
    // 12,400 ms reads as 12 because partial seconds are dropped.
    EXPECT_EQ(bubble->secondsText(), "12″");
    saveScreen(*room, "chat-voice-pending");
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_EQ(room->pendingVoiceBubble(), nullptr) << "Esc discards";
    EXPECT_EQ(room->recordingStart(), std::nullopt);

    // The composer sends by itself at 60 s: the bubble goes and the clip is sent with the recorder's length.
    const qsizetype before = stateOf().items.size();
    bar->startVoiceRecording();
    ASSERT_TRUE(testsupport::spinUntil([&] { return room->pendingVoiceBubble() != nullptr; }));
    clock.advance(59'000);
    EXPECT_EQ(room->pendingVoiceBubble()->secondsText(), "59″");
    clock.advance(1'000);
    EXPECT_EQ(room->pendingVoiceBubble(), nullptr);
    EXPECT_EQ(room->recordingStart(), std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return stateOf().items.size() == before + 1; })) << "the clip itself, not \"Couldn't record\"";
    const Message sent = stateOf().items.back();
    EXPECT_EQ(sent.senderId, kMe);
    ASSERT_FALSE(sent.fragments.empty());
}

// Covers two ways of staying at the newest end. A shorter view that is at the bottom must stay
// there, while a reader who has scrolled up is brought down by sending a message.
TEST_F(ChatRoomPageTest, SendingShowsTheNewestMessageAndAShorterViewKeepsTheNewestEnd)
{
    open(60, direct());
    attachDesktopComposer(*room, *scope);
    auto* composer = room->findChild<DesktopComposer*>();
    ASSERT_TRUE(composer);
    // The placeholder carries the name given in the route, not the \"Ben\" of the friend list.
    EXPECT_EQ(composer->bar()->field()->placeholderText(), "Message Ben from the route");
    settle();
    ASSERT_TRUE(room->view()->atBottom());
    // Something above the composer (a quote bar, a taller field) makes the view shorter: it keeps
    // showing the newest rows instead of its old top.
    room->resize(700, 420);
    settle();
    EXPECT_TRUE(room->view()->atBottom());

    room->view()->jumpToPixels(room->view()->scrollMax() - 600);
    settle();
    ASSERT_FALSE(room->view()->atBottom());
    const qsizetype before = stateOf().items.size();
    composer->bar()->field()->setPlainText("Sent while reading older rows");
    QTest::keyClick(composer->bar()->field(), Qt::Key_Return);
    // The item count shows that the message was added; the scroll to it is awaited on its own, as
    // it may come later.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stateOf().items.size() == before + 1; }));
    EXPECT_TRUE(testsupport::spinUntil([&] { return room->view()->atBottom() && room->nearBottom(); }))
        << "the room scrolls to the message just sent";
}

TEST_F(ChatRoomPageTest, ThePendingBubbleCountsWholeSecondsUpToSixty)
{
    open(0, direct());
    // Built directly with a start time, without a recorder or composer; open() is needed just to
    // provide the scope and the clock. The seconds follow from the clock minus that start.
    PendingVoiceBubble bubble(*scope, clock.nowMs(), false, kMe);
    EXPECT_EQ(bubble.secondsText(), "0″");
    clock.advance(999);
    EXPECT_EQ(bubble.seconds(), 0);
    clock.advance(1);
    EXPECT_EQ(bubble.seconds(), 1);
    // The total is now 1 + 74 = 75 s, which the bubble caps at 60.
    clock.advance(74'000);
    EXPECT_EQ(bubble.secondsText(), "60″") << "75 s in";
    // The elapsed time is -5 s here, and the text stops at 0 instead of showing a negative number.
    PendingVoiceBubble early(*scope, clock.nowMs() + 5'000, false, kMe);
    EXPECT_EQ(early.secondsText(), "0″") << "a start ahead of the clock reads 0";
}

} // namespace
} // namespace messagestest
