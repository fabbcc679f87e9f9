/*
 * Checks three lookups that sit on top of the chat list: the direct chat for a peer or agent id,
 * the encryption status of a chat, and a group's avatar address. Each test queues its REST replies
 * first and then calls start(), so overrides and replies are in place before anything is read.
 * Tests that need rows call list() and spin until the row appears, because the first page arrives
 * asynchronously. Requests that must not happen are checked through the call log or the fake's
 * record of requests.
 */
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/features/chat/logic/chat_list/chat_encryption_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/conversation_details_cache.h"

#include <stdexcept>

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

class ChatListLookups : public ChatListFixture {};

TEST_F(ChatListLookups, DirectChatComesFromTheListThenTheSearchThenTheEnsure)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({conversation("c1", "One", "p1")})));
    // One log shared by the three callbacks, so the final comparison checks the order across
    // services and not just which ones ran.
    auto calls = std::make_shared<std::vector<std::string>>();
    DirectChatServices services;
    services.agentUserId = [calls](QString id) -> Task<std::optional<QString>> {
        calls->push_back("agent:" + id.toStdString());
        // Thrown inside the coroutine, so the resolver meets it while awaiting the agent lookup.
        // The lookup must survive it and carry on with the id it was given.
        if (id == "agt_broken") throw std::runtime_error("agent lookup down");
        co_return QString("p1");
    };
    services.findDirectConversationId = [calls](QString peer) -> Task<std::optional<QString>> {
        calls->push_back("find:" + peer.toStdString());
        co_return std::nullopt;
    };
    services.ensureDirectConversation = [calls](QString peer) -> Task<QString> {
        calls->push_back("ensure:" + peer.toStdString());
        co_return "new-" + peer;
    };
    start({directChatServicesProvider.overrideWithValue(services)});
    list();
    ASSERT_TRUE(spinUntil([&] { return rowOf("c1") != nullptr; }));

    EXPECT_EQ(runTask(resolveDirectChat(*scope, "")), DirectChat{});
    EXPECT_TRUE(calls->empty());
    // The agent lookup turns agt_1 into p1, and the listed row c1 has peer p1, so neither find nor
    // ensure is logged for it.
    EXPECT_EQ(runTask(resolveDirectChat(*scope, "agt_1")), (DirectChat{"p1", "c1"}));
    // With no user id from the agent lookup, agt_broken itself is used as the peer. No row
    // matches, the search returns nullopt, and the ensure step answers "new-" plus the id.
    EXPECT_EQ(runTask(resolveDirectChatId(*scope, "agt_broken")), "new-agt_broken");
    EXPECT_EQ(*calls, (std::vector<std::string>{"agent:agt_1", "agent:agt_broken", "find:agt_broken",
                                                "ensure:agt_broken"}));
}

TEST_F(ChatListLookups, EncryptionStatusAsksForBundlesOnlyForPeopleAndReevaluates)
{
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({})));
    // The wildcard would answer for agent-1 too, so the empty request list checked below means
    // that no request was made, not that one failed.
    fake.rest("GET", "/users/*/keys/bundle").reply(FakeResponse::ok({{"devices", Json::array()}}));
    prefs->setBool(E2EEPolicy::kPreferenceKey, true);
    start({e2eePolicyProvider.overrideWithValue(std::make_shared<E2EEPolicy>(prefs))});
    const ChatEncryptionKey agent{"c1", "direct", "agent-1", true};
    const ChatEncryptionKey person{"c2", "direct", "p2", false};
    // Both subscriptions are kept open because the last step expects a second evaluation without
    // another read.
    keep.push_back(scope->listen(chatEncryptionStatusProvider(agent), [](const AsyncValue<ChatEncryptionStatus>&) {}));
    keep.push_back(scope->listen(chatEncryptionStatusProvider(person), [](const AsyncValue<ChatEncryptionStatus>&) {}));
    ASSERT_TRUE(spinUntil([&] {
        return scope->read(chatEncryptionStatusProvider(person)).hasValue() &&
               scope->read(chatEncryptionStatusProvider(agent)).hasValue();
    }));
    EXPECT_EQ(scope->read(chatEncryptionStatusProvider(agent)).requireValue(), ChatEncryptionStatus::unavailable);
    EXPECT_EQ(scope->read(chatEncryptionStatusProvider(person)).requireValue(), ChatEncryptionStatus::selfOnPeerOff);
    EXPECT_TRUE(fake.requests("GET", "/v1/users/agent-1/keys/bundle").empty());
    ASSERT_EQ(fake.requests("GET", "/v1/users/p2/keys/bundle").size(), 1u);

    // The peer publishes keys; the next evaluation drops the cached answer and sees them.
    fake.rest("GET", "/users/p2/keys/bundle").reply(FakeResponse::ok({{"devices", Json::array()}}));
    // Moving the clock by 15,000 ms is the only trigger here; the request count going from 1 to 2
    // shows that the earlier answer was not reused.
    clock.advance(15'000);
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/users/p2/keys/bundle").size() == 2; }));
}

TEST_F(ChatListLookups, GroupAvatarUrlPrefersTheListedRowEvenWhenEmpty)
{
    Json group = conversation("g1", "Group", "", "group");
    group["avatar_url"] = "";
    fake.rest("GET", "/conversations").reply(FakeResponse::ok(page({group})));
    fake.rest("GET", "/conversations/g1").reply(FakeResponse::ok({{"conversation", group}}));
    start();
    list();
    ASSERT_TRUE(spinUntil([&] { return rowOf("g1") != nullptr; }));
    auto details = scope->read(conversationDetailsCacheProvider);
    ConversationDetails cached;
    cached.avatarUrl = "/from-details.png";
    // The same details go in for g1 and g2, so the listed row is the only difference between them:
    // g1 keeps its empty address and g2 falls back to the cache.
    details->put("g1", cached);
    details->put("g2", cached);
    EXPECT_EQ(scope->read(groupAvatarUrlProvider("g1")), "");
    EXPECT_EQ(scope->read(groupAvatarUrlProvider("g2")), "/from-details.png");
    EXPECT_EQ(scope->read(groupAvatarUrlProvider("unknown")), "");
}

} // namespace
} // namespace chatlisttest
