// The chat room's plain rules: its location, availability, header lines and follow/locate
// arithmetic.
#include "app/features/chat/logic/room/chat_room_location.h"
#include "app/features/chat/logic/room/room_availability.h"
#include "app/features/chat/logic/room/room_header_text.h"
#include "app/features/chat/logic/room/transcript_follow.h"
#include "app/core/router/app_routes.h"
#include "platform/router/router_core.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// Feeds fixed values to free functions and compares exact results, so nearly every case stands
// alone and sits right on a threshold. The routing cases go further: a RouterCore with a small
// route table parses a location, and ChatRoomArgs is read back from its current state. Typing
// cases pass the current time in as a number, which makes expiry repeatable. The scroll cases end
// in a loop where a search proposes an offset, LocateWorld reports the rows built there, and both
// feed the next step until the wanted row shows up.
TEST(ChatRoomLocationTest, BuildsTheQueryInOrderAndEncodesLikeAUriComponent)
{
    // An empty peer id leaves out the peerId key altogether, while agent and group are written
    // even when false.
    EXPECT_EQ(chatRoomLocation("g1", false, true, "R&D team", {}), "/chat/g1?name=R%26D%20team&agent=false&group=true");
    // Parentheses and the exclamation mark stay literal, but a space becomes %20 and a slash %2F,
    // so a message id such as m/1 cannot break the query.
    EXPECT_EQ(chatRoomLocation("c1", true, false, "Bot (beta)!", "u 2", "m/1"),
              "/chat/c1?name=Bot%20(beta)!&agent=true&group=false&peerId=u%202&msg=m%2F1");
    // A hand-off's greeting rides along as the draft; the conversation id stays as it is.
    EXPECT_EQ(chatRoomLocation("c_1", false, false, "Review & Co", "usr_R", {}, "I built a connector, repo github.com/"),
              "/chat/c_1?name=Review%20%26%20Co&agent=false&group=false&peerId=usr_R&draft=I%20built%20a%20connector%2C%20repo%20github.com%2F");

    Chat self;
    self.type = "self";
    EXPECT_EQ(chatRoomLocationForChat(self, "s1", "me", {}, "Notes"), "/chat/s1?name=Notes&agent=false&group=false&peerId=me")
        << "the self chat carries the user's own id";
    // Without a chat there is nothing to take a peer from, so the user's own id "me" must not slip
    // in as peerId.
    EXPECT_EQ(chatRoomLocationForChat(std::nullopt, "x", "me", {}, "Chat"), "/chat/x?name=Chat&agent=false&group=false");
    // The agent flag and the peerId both come from the chat's peer here, and m9 ends up as msg.
    Chat agent;
    agent.peer = ChatPeer{.id = "a1", .type = "agent"};
    EXPECT_EQ(chatRoomLocationForChat(agent, "d1", "me", "m9", "Helper"), "/chat/d1?name=Helper&agent=true&group=false&peerId=a1&msg=m9");
}

TEST(ChatRoomLocationTest, RouteArgumentsTakeAgentOnlyForTheExactTrueAndDefaultTheName)
{
    // The location has no name and no peerId: the name falls back to the passed "Chat", and the
    // composer addresses the session id c1 from the path. "TRUE" in capitals does not count as
    // true.
    RouterCore router({RouteDef::page("/chat"), RouteDef::page("/chat/:sessionId")}, {}, "/chat/c1?agent=TRUE&group=true");
    ChatRoomArgs args = ChatRoomArgs::fromSelection(chatRouteValues(router.current().state, "Chat"), false);
    EXPECT_EQ(args.name, "Chat");
    EXPECT_FALSE(args.isAgent);
    EXPECT_TRUE(args.isGroup);
    EXPECT_EQ(args.composeToId(), "c1");
    EXPECT_EQ(args.composeChatType(), "group");
    // The arguments are a snapshot of the router state, so they are built again after the move.
    // agent=1 is not the word true either, and a peerId now takes precedence over the session id
    // c2.
    router.go("/chat/c2?name=Ann&agent=1&peerId=u2");
    args = ChatRoomArgs::fromSelection(chatRouteValues(router.current().state, "Chat"), false);
    EXPECT_FALSE(args.isAgent);
    EXPECT_EQ(args.composeToId(), "u2");
    EXPECT_TRUE(args.isSelfChat("u2"));
    EXPECT_FALSE(args.isSelfChat(""));
}

TEST(ChatRoomLocationTest, PushingARoomNeverStacksTwoAndChatsIsNoRoom)
{
    // "/chats" shares its first letters with "/chat/:sessionId", so a loose prefix check would
    // take it for a room.
    RouterCore router({RouteDef::page("/chat"), RouteDef::page("/chats"), RouteDef::page("/chat/:sessionId")}, {}, "/chat");
    router.push("/chats");
    EXPECT_FALSE(hasStackedChatRoom(router));
    router.go("/chat");
    pushChatRoom(router, "/chat/a?name=A&agent=false&group=false");
    ASSERT_EQ(router.stack().size(), 2u) << "the list stays below the room";
    // The second push takes the place of room a: the stack is /chat, /chat/b. Plain stacking would
    // give three entries, and going back would land in the old room.
    pushChatRoom(router, "/chat/b?name=B&agent=false&group=false");
    ASSERT_EQ(router.stack().size(), 2u);
    EXPECT_EQ(router.stack().front().state.path, "/chat");
    EXPECT_EQ(router.current().state.path, "/chat/b");
}

TEST(RoomAvailabilityTest, PeerGoneFollowsTheFriendsListOnceItWasReloaded)
{
    struct Case {
        const char* name;
        PeerStandingFacts facts;
        std::optional<PeerGone> expected;
    };
    const QList<QString> friends{"f1"};
    // A peer counts as gone only with a known standing, a loaded list and an id missing from it.
    // The last three rows share the unlisted peer x and fix the precedence: agent beats account,
    // and account beats friendship.
    const std::vector<Case> cases = {
        {"a friend", {.peerId = "f1", .standingKnown = true, .friendIds = friends}, std::nullopt},
        {"not reloaded yet", {.peerId = "x", .standingKnown = false, .friendIds = friends}, std::nullopt},
        {"no list yet", {.peerId = "x", .standingKnown = true}, std::nullopt},
        {"self chat", {.isSelfChat = true, .peerId = "me", .standingKnown = true, .friendIds = friends}, std::nullopt},
        {"group", {.isGroup = true, .standingKnown = true, .friendIds = friends}, std::nullopt},
        {"no peer", {.standingKnown = true, .friendIds = friends}, std::nullopt},
        {"removed friend", {.peerId = "x", .standingKnown = true, .friendIds = friends}, PeerGone::friendship},
        {"account gone", {.peerId = "x", .standingKnown = true, .friendIds = friends, .peerAccountGone = true}, PeerGone::account},
        {"agent, even with a failed profile",
         {.isAgent = true, .peerId = "x", .standingKnown = true, .friendIds = friends, .peerAccountGone = true}, PeerGone::agent},
    };
    for (const Case& c : cases) EXPECT_EQ(peerGoneFor(c.facts), c.expected) << c.name;
    EXPECT_TRUE(isConversationUnavailable(true, true, std::nullopt));
    EXPECT_FALSE(isConversationUnavailable(false, true, std::nullopt)) << "the gone flag is a group's";
    EXPECT_TRUE(isConversationUnavailable(false, false, PeerGone::friendship));
}

TEST(RoomAvailabilityTest, AgentReachAndTheOwnAgentsStop)
{
    // A default Presence did not come from the server, so it reads as still connecting and not as
    // offline.
    const Presence unknown;
    const Presence online{.online = true, .fromServer = true};
    const Presence offline{.online = false, .fromServer = true};
    EXPECT_EQ(agentReachFor(false, true, "a", unknown, false), AgentReach::connecting);
    EXPECT_EQ(agentReachFor(false, true, "a", online, false), AgentReach::ready);
    EXPECT_EQ(agentReachFor(false, true, "a", offline, true), AgentReach::connecting) << "paired within 120 s";
    EXPECT_EQ(agentReachFor(false, true, "a", offline, false), AgentReach::offline);
    // An offline presence matters only when the first flag is false and the second true; flipping
    // either one gives ready.
    EXPECT_EQ(agentReachFor(false, false, "h", offline, false), AgentReach::ready);
    EXPECT_EQ(agentReachFor(true, true, "a", offline, false), AgentReach::ready);

    UserProfile mine;
    mine.type = "agent";
    mine.ownerId = "me";
    // Copied from mine so that the owner is the only difference, which proves that ownerId decides
    // the result.
    UserProfile theirs = mine;
    theirs.ownerId = "other";
    EXPECT_TRUE(ownerAgentComposer(false, "a", "me", mine));
    EXPECT_FALSE(ownerAgentComposer(false, "a", "me", theirs));
    EXPECT_FALSE(ownerAgentComposer(true, "a", "me", mine));
    EXPECT_FALSE(ownerAgentComposer(false, "a", "me", std::nullopt));
    UserProfile thirdParty;
    thirdParty.thirdPartyAgentId = "tp";
    EXPECT_TRUE(conversationHasZandel(thirdParty, false));
    EXPECT_FALSE(conversationHasZandel(UserProfile{}, false));
}

TEST(RoomHeaderTextTest, GroupTypingNamesOneLiveTypistByNicknameAndCountsSeveral)
{
    TypingState typing;
    // Of the four entries only u2 counts for g: u3 expired at 9999, "me" is the reader, and u4
    // types in another conversation.
    const int64_t now = 10'000;
    typing.expiries.insert(TypingNotifier::keyFor("g", "u2"), now + 3000);
    typing.expiries.insert(TypingNotifier::keyFor("g", "u3"), now - 1);
    typing.expiries.insert(TypingNotifier::keyFor("g", "me"), now + 3000);
    typing.expiries.insert(TypingNotifier::keyFor("other", "u4"), now + 3000);
    // The second field of TypistName picks the verb: false gives "is typing", true gives "is
    // thinking".
    auto names = [](const QString& id) {
        return id == "u2" ? TypistName{"Benny", false} : TypistName{"Bot", true};
    };
    EXPECT_EQ(groupTypingLine(typing, "g", "me", now, names), QString("Benny is typing…"));
    auto agentNames = [](const QString&) { return TypistName{"Helper", true}; };
    EXPECT_EQ(groupTypingLine(typing, "g", "me", now, agentNames), QString("Helper is thinking…"));
    auto noName = [](const QString&) { return TypistName{}; };
    EXPECT_EQ(groupTypingLine(typing, "g", "me", now, noName), QString("Someone is typing…"));
    // u3 now expires at 10010, after now, so two typists are live and the line switches from a
    // name to a count.
    typing.expiries.insert(TypingNotifier::keyFor("g", "u3"), now + 10);
    EXPECT_EQ(groupTypingLine(typing, "g", "me", now, names), QString("2 people are typing…"));
    TypingState onlyMe;
    onlyMe.expiries.insert(TypingNotifier::keyFor("g", "me"), now + 3000);
    EXPECT_EQ(groupTypingLine(onlyMe, "g", "me", now, names), std::nullopt);

    TypingState direct;
    direct.expiries.insert(TypingNotifier::keyFor("d", "u2"), now + 3000);
    EXPECT_EQ(directTypingLine(direct, "d", now, false, false), QString("Typing…"));
    EXPECT_EQ(directTypingLine(direct, "d", now, true, false), std::nullopt) << "an agent's typing alone shows nothing";
    // The typing state is empty here, so for an agent the line comes from the last flag alone.
    EXPECT_EQ(directTypingLine(TypingState{}, "d", now, true, true), QString("Thinking…"));
}

TEST(RoomHeaderTextTest, TitleAndPresenceLines)
{
    // A self chat ignores both names. A direct chat prefers the resolved name and falls back to
    // the route's when it is empty, while a group goes straight to the route's name.
    EXPECT_EQ(roomTitleText(true, false, "me", "Me", "x"), "Notes to Self");
    EXPECT_EQ(roomTitleText(false, false, "u2", "Remark", "Route name"), "Remark");
    EXPECT_EQ(roomTitleText(false, false, "u2", "", "Route name"), "Route name");
    EXPECT_EQ(roomTitleText(false, true, "", "ignored", "Team"), "Team");
    EXPECT_EQ(presenceLineFor(Presence{.online = true, .fromServer = true}).text, "Online");
    EXPECT_TRUE(presenceLineFor(Presence{}).text.isEmpty()) << "never seen: no line";
    // The wording after the prefix depends on the current clock, so only the start of the text is
    // checked.
    const PresenceLine seen = presenceLineFor(Presence{.lastSeenTime = QDateTime::currentDateTimeUtc().addSecs(-3600), .fromServer = true});
    EXPECT_TRUE(seen.text.startsWith("Last seen ")) << seen.text.toStdString();
}

Message followTestMessage(const QString& id, const QString& sender)
{
    Message m;
    m.id = id;
    m.senderId = sender;
    return m;
}

TEST(TranscriptFollowTest, NearBottomLoadOlderAndTheAnchorSkipsUnsentOwnMessages)
{
    // The distance to the bottom is max minus pixels: 1000 - 880 = 120 still counts as near, 121
    // does not.
    EXPECT_TRUE(isNearBottom({.pixels = 880, .max = 1000, .viewport = 500}));
    EXPECT_FALSE(isNearBottom({.pixels = 879, .max = 1000, .viewport = 500}));
    // Older messages load up to and including an offset of 400.
    EXPECT_TRUE(shouldLoadOlder({.pixels = 400, .max = 1000}));
    EXPECT_FALSE(shouldLoadOlder({.pixels = 401, .max = 1000}));
    QList<Message> list{followTestMessage("s1", "u2"), followTestMessage("s2", "u2"), followTestMessage("", "me")};
    EXPECT_EQ(followAnchorFor(list), QString("s2")) << "the own unsent message has no server id";
    EXPECT_EQ(followAnchorFor({}), std::nullopt);
}

TEST(TranscriptFollowTest, ParkingAndTheAlignmentOfTallRows)
{
    const TranscriptScrollMetrics m{.pixels = 1000, .max = 5000, .viewport = 600};
    // The row's top is relative to the viewport, so its content offset is 1000 + 100 = 1100.
    // Alignment 0.7 leaves 70% of the spare 600 - 100 = 500 above the row, giving 1100 - 350 =
    // 750.
    EXPECT_EQ(transcriptParkOffset(m, {.index = 3, .top = 100, .height = 100}, 0.7), 1000 + 100 - 0.7 * 500);
    EXPECT_EQ(transcriptParkOffset(m, {.index = 3, .top = 100, .height = 100}, 0), 1100);
    EXPECT_EQ(transcriptParkOffset(m, {.index = 3, .top = 700, .height = 100}, 0), std::nullopt) << "below the viewport";
    // At 601 the row is taller than the 600 viewport, so it aligns to its top to show its
    // beginning; a row that fits gets 0.7.
    EXPECT_EQ(transcriptJumpAlignment(m, TranscriptBuiltRow{.height = 601}), 0.0);
    EXPECT_EQ(transcriptJumpAlignment(m, TranscriptBuiltRow{.height = 300}), 0.7);
    // A lone row gives the full extent, and the middle one of three gives half of 5000.
    EXPECT_EQ(transcriptFirstGuess(m, 0, 1), 5000);
    EXPECT_EQ(transcriptFirstGuess(m, 1, 3), 2500);
}

// A list of rows of uneven height under a viewport that realises what it overlaps.
struct LocateWorld {
    std::vector<double> tops;
    std::vector<double> heights;
    double viewport = 600;
    double pixels = 0;
    // Needs at least one row, because max() reads the last element of both vectors.
    explicit LocateWorld(int n)
    {
        double y = 0;
        for (int i = 0; i < n; ++i) {
            tops.push_back(y);
            // Heights run from 40 to 239 in an uneven order (40, 77, 114, 151, 188, 225, 62), so
            // an index says little about the offset.
            heights.push_back(40 + (i * 37) % 200);
            y += heights.back();
        }
        // Starts at the bottom; this has to follow the loop, since max() depends on the finished
        // rows.
        pixels = max();
    }
    double max() const { return tops.back() + heights.back() - viewport; }
    TranscriptScrollMetrics metrics() const { return {pixels, 0, max(), viewport}; }
    QList<TranscriptBuiltRow> built() const
    {
        QList<TranscriptBuiltRow> out;
        // Rows that merely touch an edge are left out, and tops are made relative to the viewport.
        // At offset 0 rows 0 to 5 are built: row 5 starts at 570, row 6 only at 795.
        for (size_t i = 0; i < tops.size(); ++i)
            if (tops[i] + heights[i] > pixels && tops[i] < pixels + viewport)
                out.append({static_cast<qsizetype>(i), tops[i] - pixels, heights[i]});
        return out;
    }
};

TEST(TranscriptFollowTest, TheSearchReachesAnUnbuiltRowWithinTheFortyPasses)
{
    // Covers the first row, one near it, the middle and the last but one.
    for (int target : {0, 7, 250, 498}) {
        LocateWorld world(500);
        world.pixels = transcriptFirstGuess(world.metrics(), target, 500);
        // A fresh search for each target, kept across its passes so that step() can build on
        // earlier ones.
        TranscriptLocateSearch search;
        int passes = 0;
        // Captures the world by reference, so each call sees the offset set by the latest pass.
        auto builtHasTarget = [&] {
            for (const TranscriptBuiltRow& r : world.built())
                if (r.index == target) return true;
            return false;
        };
        // The cap ends the loop if the search never converges; the check after it then reports the
        // target and the passes used.
        while (!builtHasTarget() && passes < TranscriptFollow::kMaxLocatePasses) {
            const std::optional<double> next = search.step(world.metrics(), world.built(), target, 500);
            ASSERT_TRUE(next);
            world.pixels = *next;
            ++passes;
        }
        EXPECT_TRUE(builtHasTarget()) << "target " << target << " after " << passes << " passes";
    }
    TranscriptLocateSearch empty;
    EXPECT_EQ(empty.step({.max = 100, .viewport = 50}, {}, 3, 10), std::nullopt) << "nothing built is a miss";
}

} // namespace
