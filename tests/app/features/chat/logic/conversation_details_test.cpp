/*
 * Checks how conversation details are parsed, how members are sorted and named, and how fetched
 * details reach a watcher. The provider tests answer a fake REST route, whose result goes into a
 * cache that the watching providers can fall back on while a later fetch is pending or has failed.
 * A separate provider tells whether the conversation is gone, which depends on the error code of
 * that same fetch. Fetches finish on the event loop, so the tests spin it until the state they
 * need is there.
 */
#include "app/features/chat/logic/conversation_details_providers.h"

#include "logic_fixture.h"

#include "platform/async/completer.h"

using testsupport::FakeResponse;

namespace {

// Leaves the nickname empty, as the sort does not need one.
ConversationParticipant member(QString id, QString role) { return {std::move(id), std::move(role), {}}; }

QList<QString> ids(const QList<ConversationParticipant>& ps)
{
    QList<QString> out;
    for (const auto& p : ps) out.append(p.userId);
    return out;
}

TEST(ConversationDetails, ReadsDefaultsAndTextIds)
{
    // Numeric ids become text, the zero-width space is removed from the title and 3.7 is cut to 3.
    // A date that is not one does not reject the object, and a member without a role counts as
    // "member".
    const auto d = ConversationDetails::fromJson(
        {{"id", 12}, {"title", "Team\u200b"}, {"announcement_revision", 3.7}, {"created_at", "x"},
         {"participants", Json::array({{{"user_id", 5}, {"group_nickname", "Al"}, {"joined_at", "x"}}})}});
    EXPECT_EQ(d.id, "12");
    EXPECT_EQ(d.title, "Team");
    EXPECT_EQ(d.memberAddPolicy, "all_members");
    EXPECT_EQ(d.announcementRevision, 3);
    ASSERT_EQ(d.participants.size(), 1);
    EXPECT_EQ(d.participants[0], (ConversationParticipant{"5", "member", "Al"}));
    EXPECT_TRUE(ConversationDetails::fromJson({{"id", "c1"}}).participants.isEmpty());
}

TEST(GroupDisplayNames, RoleSortKeepsInputOrderWithinEachRank)
{
    // Expected ranks: B is the owner, C and E are admins, and the rest keep their order as
    // members. F belongs to the rest because "Owner" with a capital is not the owner role, and G
    // because its role is missing.
    const QList<ConversationParticipant> input{member("A", "member"), member("B", "owner"), member("C", "admin"),
                                               member("D", "member"), member("E", "admin"), member("F", "Owner"),
                                               ConversationParticipant::fromJson({{"user_id", "G"}})};
    EXPECT_EQ(ids(sortParticipantsByRole(input)), (QList<QString>{"B", "C", "E", "A", "D", "F", "G"}));
}

TEST(GroupDisplayNames, NicknameWinsOnlyWhenNotBlank)
{
    EXPECT_EQ(effectiveGroupName("  Al  ", "Alice"), "Al");
    EXPECT_EQ(effectiveGroupName("   ", "Alice"), "Alice");
    // Only the nickname is trimmed; the fallback name is returned with its spaces.
    EXPECT_EQ(effectiveGroupName("", " Alice "), " Alice ");
}

struct DetailsProvidersTest : chatlogictest::LogicTest {
    DetailsProvidersTest() { makeScope(); }

    // The slash in the id is deliberate test data: the request path has to carry it as g%2F1, and
    // a route registered under that form answers it.
    static Json group(const char* title)
    {
        return {{"conversation",
                 {{"id", "g/1"}, {"type", "group"}, {"title", title},
                  {"participants", Json::array({{{"user_id", "u2"}, {"role", "admin"}, {"group_nickname", "Bo"}}})}}}};
    }

    // What a screen shows: watched through a provider of its own.
    const Provider<std::optional<ConversationDetails>> shown{
        "shown", [](Ref& ref) { return watchConversationDetails(ref, QStringLiteral("g/1")); }, Lifetime::autoDispose};
    // autoDispose lets this go once nobody listens, as happens when a screen closes.
    const Provider<QString> nickname{
        "nickname", [](Ref& ref) { return watchGroupNickname(ref, QStringLiteral("g/1"), QStringLiteral("u2")); },
        Lifetime::autoDispose};
};

TEST_F(DetailsProvidersTest, FetchFillsTheCacheWhichCoversLaterFetches)
{
    // Holds back the second reply, so the test can look at the state while that fetch is still
    // under way.
    Completer<void> secondMayAnswer;
    int served = 0;
    auto& route = fake.rest("GET", "/conversations/g%2F1");
    route.handleAsync([&served, secondMayAnswer](testsupport::RecordedRequest) -> Task<FakeResponse> {
        const int call = ++served;
        if (call == 2) co_await secondMayAnswer.future();
        // Replies by call number: the first two succeed with different titles, and every later one
        // is a 404.
        co_return call == 1 ? FakeResponse::ok(group("First"))
                            : call == 2 ? FakeResponse::ok(group("Second")) : FakeResponse::status(404);
    });
    {
        // The subscription lives only to the end of this block, which is how the screen goes away.
        auto sub = scope->listen(shown, [](const auto&) {});
        ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(shown).has_value(); }));
        EXPECT_EQ(scope->read(shown)->title, "First");
        EXPECT_EQ(scope->read(nickname), "Bo");
        EXPECT_EQ(scope->read(conversationDetailsCacheProvider)->get("g/1")->title, "First");

        // A re-fetch after the metadata changed shows the last details until it lands.
        scope->invalidate(conversationDetailsProvider("g/1"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return served == 2; }));
        EXPECT_TRUE(scope->read(conversationDetailsProvider("g/1")).isLoading());
        EXPECT_EQ(scope->read(shown)->title, "First");
        // Copies of a Completer share one state, so completing this one wakes the handler that
        // captured its own copy.
        Completer<void> release = secondMayAnswer;
        release.complete();
        ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(shown)->title == "Second"; }));
    }
    // The screen went away and came back: the new fetch fails, the cache still answers.
    testsupport::processEvents();
    auto sub = scope->listen(shown, [](const auto&) {});
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope->read(conversationDetailsProvider("g/1")).hasError(); }));
    EXPECT_EQ(served, 3);
    ASSERT_TRUE(scope->read(shown).has_value());
    EXPECT_EQ(scope->read(shown)->title, "Second");
    // A 404 is a failed fetch and does not mark the conversation as gone.
    EXPECT_FALSE(scope->read(conversationGoneProvider("g/1")));
}

TEST_F(DetailsProvidersTest, GoneOnlyForTheGoneCode)
{
    struct Case {
        const char* name;
        FakeResponse response;
        bool gone;
        bool cached;
    };
    const std::vector<Case> cases{
        {"gone", FakeResponse::error(19001, "gone"), true, false},
        {"other service error", FakeResponse::error(19002, "no"), false, false},
        {"transport failure", FakeResponse::status(404), false, false},
        {"conversation not an object", FakeResponse::ok({{"conversation", "x"}}), false, false},
        {"found", FakeResponse::ok(group("T")), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case, so neither the cache nor an earlier result carries over.
        makeScope();
        fake.rest("GET", "/conversations/g%2F1").reply(c.response);
        auto sub = scope->listen(conversationGoneProvider("g/1"), [](const auto&) {});
        // Waits for loading to end and not for a value, since the failing cases never have one.
        ASSERT_TRUE(testsupport::spinUntil([&] { return !scope->read(conversationDetailsProvider("g/1")).isLoading(); }));
        EXPECT_EQ(scope->read(conversationGoneProvider("g/1")), c.gone);
        // Only the successful reply leaves an entry in the cache.
        EXPECT_EQ(scope->read(conversationDetailsCacheProvider)->get("g/1").has_value(), c.cached);
    }
}

} // namespace
