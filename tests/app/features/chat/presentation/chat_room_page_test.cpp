// The chat room over the real message notifier, database file and fake service: the header,
// paging older history as the reader nears the top, the pill that counts others' messages
// below, locating a message far back, the peer-gone banner and a group's announcements.
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/room/group_announcement_dismissals.h"
#include "app/features/chat/presentation/room/chat_room_header.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/group_announcement_banner.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/db/caches/chat_cursor_repository.h"
#include "app/core/providers/preferences/active_chat_provider.h"
#include "tests/app/features/chat/logic/messages/message_notifier_fixture.h"
#include "tests/app/features/chat/presentation/screens_fixture.h"

#include <QTest>
#include <QToolButton>

namespace messagestest {
namespace {

Json chatRoomTestFriend(const std::string& id, const std::string& name)
{
    return {{"id", id}, {"nickname", name}, {"avatar_url", ""}, {"type", "human"}, {"remark", ""}};
}

class ChatRoomPageTest : public MessageNotifierFixture {
protected:
    void open(int stored, ChatRoomArgs args, bool peerIsFriend = true)
    {
        fake.rest("GET", "/friendships")
            .reply(testsupport::FakeResponse::ok({{"friends", peerIsFriend ? Json::array({chatRoomTestFriend("u2", "Ben")}) : Json::array()}}));
        fake.rest("GET", "/users/u2").reply(testsupport::FakeResponse::ok({{"id", "u2"}, {"nickname", "Ben"}, {"type", "human"}}));
        start();
        std::vector<Message> all;
        for (int i = 0; i < stored; ++i)
            all.push_back(textMessage(QString("m%1").arg(i), clock.nowMs() - 86'400'000 + int64_t(i) * 60'000,
                                      QString("Message number %1").arg(i), kPeer, args.sessionId));
        ChatMessageRepository repo(*database());
        testsupport::runTask(repo.upsertFinalizedMany(all));
        // Everything read: the room opens at the bottom without paging back to a first unread.
        if (!all.empty()) testsupport::runTask(scope->read(chatCursorRepositoryProvider)->markRead(args.sessionId, all.back().emittedAt));
        waitSeeded(args.sessionId);
        room = std::make_unique<ChatRoomPage>(*scope, nullptr, std::move(args));
        room->resize(700, 600);
        room->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(room.get()));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !room->view()->realisedRowGeometry().isEmpty(); }));
    }
    static ChatRoomArgs direct()
    {
        return ChatRoomArgs{.sessionId = kChat, .name = "Ben from the route", .peerId = kPeer, .inDetailPane = true};
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    std::unique_ptr<ChatRoomPage> room;
};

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
    room.reset();
    EXPECT_EQ(scope->read(activeChatProvider), std::nullopt) << "cleared while it names this room";
}

TEST_F(ChatRoomPageTest, ThePillCountsOthersMessagesBelowAndTheTapReturnsToTheBottom)
{
    open(60, direct());
    room->view()->jumpToPixels(room->view()->scrollMax() - 400);
    settle();
    ASSERT_FALSE(room->nearBottom());
    for (int i = 0; i < 3; ++i) {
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

TEST_F(ChatRoomPageTest, APeerWhoIsNoFriendGetsTheBannerAfterOneReloadAndTheBarReplacesTheComposer)
{
    open(5, direct(), false);
    auto* composer = new QWidget;
    room->setComposer(composer);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !room->availabilityBannerText().isEmpty(); }));
    EXPECT_EQ(room->availabilityBannerText(), "This friend has been deleted");
    EXPECT_EQ(room->unavailableText(), "Can't send messages");
    EXPECT_TRUE(composer->isHidden() || !composer->isVisibleTo(room.get()));
    saveScreen(*room, "chat-room-peer-gone-test");

}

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
    EXPECT_EQ(scope->read(groupAnnouncementDismissalsProvider).value("g1"), 2);
}

} // namespace
} // namespace messagestest
