/*
 * Checks how conversations are listed and fetched over the API: which query is sent, how the
 * paging cursor is read, and how the other side of a direct chat is worked out from its
 * participants. The repository talks to the fake service through the fixture's ApiClient, and
 * scripted replies are used up in call order. Missing data reads as empty or absent, while a list
 * of the wrong type throws.
 */
#include "app/features/chat/data/chat_repository.h"

#include "api_fixture.h"

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

struct ChatRepositoryTest : chattest::ApiTest {
    ChatRepository repo{api};
};

// Null participants leave the key out altogether, so the reply looks like one from a service that
// did not send the list.
Json directChat(Json participants)
{
    Json c{{"id", "c1"}, {"type", "direct"}, {"title", "Ann"}};
    if (!participants.is_null()) c["participants"] = std::move(participants);
    return c;
}

TEST_F(ChatRepositoryTest, ListAsksForThirtyAndSendsBeforeOnlyWhenNotEmpty)
{
    fake.rest("GET", "/conversations")
        .reply(FakeResponse::ok({{"conversations", Json::array({{{"id", "c1"}}, {{"id", "c2"}, {"type", "group"}}})},
                                 {"next_before", "cur2"}}));
    ChatListPage page = runTask(repo.listChats());
    ASSERT_EQ(page.conversations.size(), 2);
    EXPECT_EQ(page.conversations[1].type, "group");
    EXPECT_EQ(page.nextBefore, "cur2");
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/conversations").query, "limit=30");

    // An empty cursor counts as no cursor: the query stays "limit=30", with no blank before
    // parameter.
    runTask(repo.listChats({.before = QString()}));
    EXPECT_EQ(fake.lastRequest("GET", "/v1/conversations").query, "limit=30");
    // The space in the cursor shows that the value is encoded on the way out and arrives whole.
    runTask(repo.listChats({.before = QStringLiteral("cur 2"), .limit = 5}));
    const auto sent = fake.lastRequest("GET", "/v1/conversations");
    EXPECT_EQ(sent.queryValue("limit"), "5");
    EXPECT_EQ(sent.queryValue("before"), "cur 2");
}

TEST_F(ChatRepositoryTest, ListEndsWithoutCursorAndRejectsBadShapes)
{
    // An absent conversations list is an empty page and an empty next_before means there is no
    // more, but a conversations value of the wrong type is an error.
    fake.rest("GET", "/conversations").replies({FakeResponse::ok({{"next_before", ""}}),
                                                FakeResponse::ok({{"conversations", "x"}})});
    ChatListPage page = runTask(repo.listChats());
    EXPECT_TRUE(page.conversations.isEmpty());
    EXPECT_FALSE(page.hasMore);
    EXPECT_THROW(runTask(repo.listChats()), json::JsonTypeError);
}

TEST_F(ChatRepositoryTest, FetchInfersThePeerOfADirectConversation)
{
    struct Case {
        const char* name;
        Json participants;
        std::optional<QString> peerId;
        QString type;
        QString ownId = QStringLiteral("me");
    };
    // The peer is the first participant with a usable id other than the user's own. If the user is
    // the only one, the chat becomes "self"; with no list at all nothing can be concluded, so it
    // stays "direct". Entries that are no object or lack an id are passed over, and numeric ids
    // compare as text: 42 becomes "42", and 7 equals the own id "7".
    const std::vector<Case> cases{
        {"first other user", Json::array({{{"user_id", "me"}}, {{"user_id", "u2"}}, {{"user_id", "u3"}}}), "u2", "direct"},
        {"alone", Json::array({{{"user_id", "me"}}}), std::nullopt, "self"},
        {"no participants", nullptr, std::nullopt, "direct"},
        {"skips junk", Json::array({7, {{"user_id", ""}}, {{"role", "x"}}, {{"user_id", 42}}}), "42", "direct"},
        {"numeric own id", Json::array({{{"user_id", 7}}}), std::nullopt, "self", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("GET", "/conversations/c1").reply(FakeResponse::ok({{"conversation", directChat(c.participants)}}));
        const std::optional<Chat> chat = runTask(repo.fetchConversation("c1", c.ownId));
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->type, c.type);
        // A missing peer is turned into nullopt so that one comparison covers both outcomes.
        EXPECT_EQ(chat->peer ? std::optional(chat->peer->id) : std::nullopt, c.peerId);
        if (chat->peer) {
            EXPECT_EQ(chat->peer->type, "user");
        }
    }
}

TEST_F(ChatRepositoryTest, FetchLeavesGroupsKnownPeersAndUnknownSelvesAlone)
{
    Json group{{"id", "c1"}, {"type", "group"}, {"participants", Json::array({{{"user_id", "u2"}}})}};
    Json withPeer = directChat(Json::array({{{"user_id", "u3"}}}));
    withPeer["peer"] = {{"id", "u2"}, {"nickname", "Bo"}};
    // Three chats that must stay as sent: a group gets no peer although u2 takes part, a peer
    // already given (u2) is not replaced by the participant u3, and with an empty own id nobody
    // can be told apart from the user, so no peer is chosen.
    fake.rest("GET", "/conversations/c1").replies({FakeResponse::ok({{"conversation", group}}),
                                                   FakeResponse::ok({{"conversation", withPeer}}),
                                                   FakeResponse::ok({{"conversation", directChat(Json::array({{{"user_id", "u3"}}}))}})});
    EXPECT_FALSE(runTask(repo.fetchConversation("c1", "me"))->peer);
    EXPECT_EQ(runTask(repo.fetchConversation("c1", "me"))->peer->id, "u2");
    EXPECT_FALSE(runTask(repo.fetchConversation("c1", ""))->peer);
}

TEST_F(ChatRepositoryTest, FetchGivesNothingWithoutAConversationAndEncodesTheId)
{
    // Null data and a null conversation both give an empty result, whereas an error from the
    // service is thrown with its code intact. The route matches only if the slash in "a/b" is sent
    // as %2F.
    fake.rest("GET", "/conversations/a%2Fb").replies({FakeResponse::ok(nullptr), FakeResponse::ok({{"conversation", nullptr}}),
                                                      FakeResponse::error(19001, "gone")});
    EXPECT_FALSE(runTask(repo.fetchConversation("a/b", "me")));
    EXPECT_FALSE(runTask(repo.fetchConversation("a/b", "me")));
    try {
        runTask(repo.fetchConversation("a/b", "me"));
        FAIL() << "no error";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.code(), 19001);
    }
}

} // namespace
