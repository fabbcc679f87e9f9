/*
 * Drives AgentConnectApi over HTTP against a fake chat service and checks both what it sends and
 * what it makes of the answers. A test scripts a reply for a method and path, runs the returned
 * task to its end with runTask, then compares the parsed result or the thrown exception and the
 * recorded request. Scripting the same route again replaces the earlier reply, so the order of
 * scripting and calling matters. Paths given to rest are recorded with a /v1 prefix, while those
 * given to route are matched as written. The last test builds its own service on a virtual clock
 * so that a timeout needs no real waiting.
 */
#include "app/features/local_agents/data/agent_connect_api.h"

#include "app/core/network/path_segment.h"
#include "platform/http/http_types.h"
#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::runTask;

namespace {

// Wraps data in the success envelope; numeric code 0 is what marks an answer as a success, as
// OnlyANumericZeroCodeSucceeds shows.
FakeResponse withData(const Json& data)
{
    return FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", data}});
}

class AgentConnectApiTest : public ::testing::Test {
protected:
    // Runs the task and hands back a copy of its AgentConnectException, so one test can check
    // several failures in a row. An exception of another type is not caught here and fails the
    // test. If nothing is thrown, ADD_FAILURE records it without returning, since the fatal gtest
    // macros cannot be used in a function that returns a value; the placeholder "none" then lets
    // the caller's checks go on.
    template <typename T> AgentConnectException failure(Task<T>&& task)
    {
        try {
            runTask(std::move(task));
        } catch (const AgentConnectException& e) {
            return e;
        }
        ADD_FAILURE() << "the call did not fail with AgentConnectException";
        return AgentConnectException("none");
    }

    // Must stay declared before api: members are initialized in declaration order, and the
    // initializer of api asks the service for its origin.
    testsupport::FakeChatService fake;
    // The base URL ends in a slash on purpose. The exact path checks, such as "/v1/friendships",
    // would show a doubled slash if it were not absorbed.
    std::shared_ptr<AgentConnectApi> api = std::make_shared<AgentConnectApi>(fake.origin() + "/");
};

} // namespace

TEST_F(AgentConnectApiTest, ActivationSendsTheFixedBodyAndReadsTheAccount)
{
    // The user id arrives as the number 42 and is expected as the text "42", so ids may come in
    // either form.
    fake.rest("POST", "/agents/connect")
        .reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}, {"user_id", 42}, {"owner_id", "u1"}}},
                                 {"access_token", "at"}, {"refresh_token", "rt"}, {"conversation", {{"id", "c9"}}}}));
    const AgentActivation a = runTask(api->connect("K7", "claude-code#2"));
    EXPECT_EQ(a.agentId, "agt_1");
    EXPECT_EQ(a.userId, "42");
    EXPECT_EQ(a.conversationId, "c9");
    EXPECT_EQ(a.refreshToken, "rt");
    const auto r = fake.lastRequest("POST", "/v1/agents/connect");
    // The body is compared as text, so the order of the keys is fixed along with their values.
    EXPECT_EQ(r.body, R"({"code":"K7","platform":"claude-code#2","type":"halvbot","plugin_version":"halvorn-app"})");
    // The wire drops the blank that ends "Bearer ".
    EXPECT_EQ(r.headers.value("authorization").trimmed(), "Bearer");
    EXPECT_EQ(r.headers.value("x-device-id"), "halvorn-desktop-local-agents");

    // Only the agent id and the access token are given here. The missing conversation becomes an
    // empty id instead of a failure, whereas the empty access token in the next reply makes the
    // activation incomplete.
    fake.rest("POST", "/agents/connect").reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}}}, {"access_token", "at"}}));
    EXPECT_EQ(runTask(api->connect("K7", "p")).conversationId, "");
    fake.rest("POST", "/agents/connect").reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}}}, {"access_token", ""}}));
    EXPECT_EQ(failure(api->connect("K7", "p")).msg(), "activation response is incomplete");
}

TEST_F(AgentConnectApiTest, OnlyANumericZeroCodeSucceeds)
{
    // Each row serves one response to both connect and conversations, because the two judge the
    // same envelope differently: connect needs certain fields, while a list may simply be empty.
    struct Case {
        const char* name;
        FakeResponse response;
        const char* connect;     // failure text of connect, or "" for a success
        // An empty text means that conversations succeeds with an empty list.
        const char* conversations;
        // Set only when the server sent a numeric failure code, as in the row with code 5. The
        // text "0" counts as a failure yet leaves no code.
        std::optional<int64_t> code;
    };
    // The envelope decides, not the HTTP status: the last row is a 500 with code 0, so
    // conversations returns its empty list, and connect fails only because the data holds no agent
    // or token.
    const std::vector<Case> cases{
        {"code 0 without data", FakeResponse::body({{"code", 0}, {"msg", "ok"}}), "activation response has no data", "", std::nullopt},
        {"code 5 with a message", FakeResponse::error(5, "code already used"), "code already used", "conversations failed", 5},
        {"an HTML 502", FakeResponse::status(502, "<html>bad gateway</html>", "text/html"), "malformed activation response",
         "conversations failed", std::nullopt},
        {"a numeric-text code", FakeResponse::body({{"code", "0"}, {"data", Json::object()}}), "activation failed",
         "conversations failed", std::nullopt},
        {"an HTTP error with code 0", FakeResponse::body({{"code", 0}, {"data", {{"conversations", Json::array()}}}}, 500),
         "activation response is incomplete", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest("POST", "/agents/connect").reply(c.response);
        fake.rest("GET", "/conversations").reply(c.response);
        const AgentConnectException e = failure(api->connect("K", "p"));
        EXPECT_EQ(e.msg(), c.connect);
        // The code that goes with a malformed activation answer is left open here; for the HTML
        // row only conversations pins it to nullopt.
        if (std::string(c.connect) != "malformed activation response") {
            EXPECT_EQ(e.code(), c.code);
        }
        // Tests the first character, so "" takes the success branch.
        if (*c.conversations) {
            const AgentConnectException f = failure(api->conversations("t"));
            EXPECT_EQ(f.msg(), c.conversations);
            EXPECT_EQ(f.code(), c.code);
        } else {
            EXPECT_TRUE(runTask(api->conversations("t")).isEmpty());
        }
    }
}

TEST_F(AgentConnectApiTest, EveryFailureTextAndNoRefreshOfItsOwn)
{
    // None of these six replies carries a msg, so each call has to fall back on its own failure
    // text.
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::status(401, "{}", "application/json"));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::status(401, "{}", "application/json"));
    fake.rest("GET", "/conversations/*").reply(FakeResponse::status(401, "", "text/plain"));
    fake.rest("GET", "/agents/me/group-settings").reply(FakeResponse::status(401, "", "text/plain"));
    fake.rest("GET", "/agents/agt_1").reply(FakeResponse::body({{"code", 9}}));
    fake.route("POST", "/media/upload").reply(FakeResponse::body({{"code", 9}}));
    EXPECT_EQ(failure(api->refresh("rt")).msg(), "refresh failed");
    EXPECT_EQ(failure(api->setNickname("t", "n")).msg(), "could not set name");
    EXPECT_EQ(failure(api->groupMembers("t", "c1", "me")).msg(), "conversation lookup failed");
    EXPECT_EQ(failure(api->groupSettings("t")).msg(), "group-settings failed");
    EXPECT_EQ(failure(api->behavior("t", "agt_1")).msg(), "GET /agents/agt_1 failed");
    EXPECT_EQ(failure(api->uploadMedia("t", "x", "a.png", "image/png")).msg(), "upload failed");
    // Counted after all six failures, so a refresh triggered by the 401 answers to the other calls
    // would raise the number as well.
    EXPECT_EQ(fake.requests("POST", "/v1/auth/refresh").size(), 1u) << "a refused token is never refreshed here";
    // The refresh token travels in the body, and no authorization header may go with it.
    EXPECT_FALSE(fake.lastRequest("POST", "/v1/auth/refresh").headers.contains("authorization"));

    // An answer without a new refresh token is still a success and yields an empty string, which
    // callers must not mistake for a usable token.
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok({{"access_token", "a2"}}));
    const AgentTokens tokens = runTask(api->refresh("rt"));
    EXPECT_EQ(tokens.accessToken, "a2");
    EXPECT_EQ(tokens.refreshToken, "");
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/refresh").body, R"({"refresh_token":"rt"})");
}

// The caller "me" is dropped, leaving 101 of 102 participants. The limit covers the first 60
// members, not 60 requests: "named" takes one place but already has a group nickname, so p0 to p58
// cost 59 lookups. From p59, at index 60, the user id serves as the name.
TEST_F(AgentConnectApiTest, GroupMembersLookUpAtMostSixtyNicknames)
{
    Json participants = Json::array();
    participants.push_back({{"user_id", "me"}});
    participants.push_back({{"user_id", "named"}, {"group_nickname", "Cap"}, {"role", "owner"}});
    for (int i = 0; i < 100; ++i) participants.push_back({{"user_id", "p" + std::to_string(i)}});
    fake.rest("GET", "/conversations/c1").reply(FakeResponse::ok({{"conversation", {{"participants", participants}}}}));
    // Splitting "/v1/users/p0" at the slashes gives an empty section 0, then "v1" and "users", so
    // section 3 is the user id.
    fake.rest("GET", "/users/*").handle([](const testsupport::RecordedRequest& r) {
        return FakeResponse::ok({{"user", {{"nickname", "N " + r.decodedPath().section(u'/', 3, 3).toStdString()}}}});
    });
    const QList<AgentGroupMember> members = runTask(api->groupMembers("t", "c1", "me"));
    ASSERT_EQ(members.size(), 101);
    EXPECT_EQ(members[0].name, "Cap");
    EXPECT_EQ(members[0].role, QString("owner"));
    EXPECT_EQ(members[1].name, "N p0");
    EXPECT_EQ(members[59].name, "N p58");
    EXPECT_EQ(members[60].name, "p59");
    EXPECT_EQ(members[100].name, "p99");
    EXPECT_EQ(fake.requests("GET", "/v1/users/*").size(), 59u);
}

// Values of the wrong type fall back to the defaults: the texts "5" and "true" leave g1 at a delay
// of 10 and unmuted, with reply mode "all". The fraction 7.9 is cut to 7, and the entry with an
// empty id is dropped. Both g1 entries lead to the same defaults, so the test does not settle
// which of them wins.
TEST_F(AgentConnectApiTest, GroupSettingsDefaults)
{
    fake.rest("GET", "/agents/me/group-settings")
        .reply(FakeResponse::ok({{"settings",
                                  {{{"conversation_id", "g1"}, {"batch_delay_seconds", "5"}, {"muted", "true"}},
                                   {{"conversation_id", "g2"}, {"batch_delay_seconds", 7.9}, {"muted", true},
                                    {"reply_mode", "mention"}},
                                   {{"conversation_id", ""}},
                                   {{"conversation_id", "g1"}, {"batch_delay_seconds", "x"}}}}}));
    const std::map<QString, GroupSettings> s = runTask(api->groupSettings("t"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s.at("g1"), (GroupSettings{false, "all", 10}));
    EXPECT_EQ(s.at("g2"), (GroupSettings{true, "mention", 7}));
}

TEST_F(AgentConnectApiTest, UploadMediaSendsOneFilePartAndFillsDefaults)
{
    // The reply names no kind, name or type: the kind becomes "file", and the other two come from
    // the call's arguments.
    fake.route("POST", "/media/upload").reply(withData({{"url", "/files/f1/a.png"}, {"size", 3.0}}));
    const UploadedMedia m = runTask(api->uploadMedia("tok", "png", "a.png", "image/png"));
    EXPECT_EQ(m.kind, "file");
    EXPECT_EQ(m.name, "a.png");
    EXPECT_EQ(m.mime, "image/png");
    EXPECT_EQ(m.size, 3);
    const auto r = fake.lastRequest("POST", "/media/upload");
    EXPECT_EQ(r.headers.value("authorization"), "Bearer tok");
    EXPECT_EQ(r.headers.value("x-device-id"), "halvorn-desktop-local-agents");
    ASSERT_TRUE(r.part("file"));
    EXPECT_EQ(r.part("file")->bytes, "png");

    // The malformed media type must be rejected before anything is sent. Of the two uploads that
    // follow, only the one answered with an empty url may add to this count.
    const std::size_t before = fake.requests().size();
    EXPECT_THROW(runTask(api->uploadMedia("tok", "x", "a", "not a type")), std::invalid_argument);
    fake.route("POST", "/media/upload").reply(withData({{"url", ""}}));
    EXPECT_EQ(failure(api->uploadMedia("tok", "x", "a", "image/png")).msg(), "upload response has no url");
    EXPECT_EQ(fake.requests().size(), before + 1);
}

TEST_F(AgentConnectApiTest, SocialCallsUseTheirPathsAndBodies)
{
    // Of three entries one survives: a friend without an id and the bare text "x" are skipped. The
    // missing status reads as "offline".
    fake.rest("GET", "/friendships")
        .reply(FakeResponse::ok({{"friends", {{{"id", 7}, {"nickname", "Ada"}}, {{"nickname", "no id"}}, "x"}}}));
    // Unlike a friend, a request without an id is kept, with an empty id.
    fake.rest("GET", "/friendships/requests/incoming")
        .reply(FakeResponse::ok({{"requests", {{{"from_user_id", 3}, {"peer", {{"nickname", "Ben"}}}}}}}));
    BoundSocialApi social = api->social("tok");
    const QList<AgentFriendRow> friends = runTask(social.friends());
    ASSERT_EQ(friends.size(), 1);
    EXPECT_EQ(friends[0].id, "7");
    EXPECT_EQ(friends[0].status, "offline");
    const QList<AgentFriendRequestRow> requests = runTask(social.friendRequests("incoming"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].id, "");
    EXPECT_EQ(requests[0].fromUserId, "3");
    EXPECT_EQ(requests[0].peerNickname, "Ben");

    struct Case {
        // Holds a function instead of a task, so that no call is made until the loop has cleared
        // the recorded requests. The lambdas capture social by reference, so it has to outlive the
        // table.
        std::function<Task<Json>()> call;
        QByteArray method;
        // Compared in encoded form. The id "fr/1" must appear as "fr%2F1" and "m?1" as "m%3F1";
        // unencoded, the first would add a path segment and the second would start a query.
        QString path;
        QByteArray body;
    };
    // An omitted optional is not treated alike everywhere: addFriend sends an empty greeting,
    // while updateProfile and commentOnMoment leave the key out.
    const std::vector<Case> cases{
        {[&] { return social.addFriend("u 2", std::nullopt); }, "POST", "/v1/friendships", R"({"user_id":"u 2","greeting":""})"},
        {[&] { return social.respondToFriendRequest("fr/1", false); }, "POST", "/v1/friendships/requests/fr%2F1/reject", ""},
        {[&] { return social.removeFriend("u2"); }, "DELETE", "/v1/friendships/u2", ""},
        {[&] { return social.updateProfile(std::nullopt, "hi", std::nullopt); }, "PATCH", "/v1/users/me", R"({"bio":"hi"})"},
        {[&] { return social.publishMoment("t", {"https://x/1.png"}); }, "POST", "/v1/moments",
         R"({"text":"t","images":["https://x/1.png"]})"},
        {[&] { return social.deleteMoment("m?1"); }, "DELETE", "/v1/moments/m%3F1", ""},
        {[&] { return social.reactToMoment("m1", "👍"); }, "POST", "/v1/moments/m1/reactions", R"({"emoji":"👍"})"},
        {[&] { return social.commentOnMoment("m1", "nice", std::nullopt); }, "POST", "/v1/moments/m1/comments",
         R"({"text":"nice"})"},
        {[&] { return social.commentOnMoment("m1", "re", 12); }, "POST", "/v1/moments/m1/comments",
         R"({"text":"re","reply_to_comment_id":12})"},
        {[&] { return social.deleteMomentComment("m1", "c2"); }, "DELETE", "/v1/moments/m1/comments/c2", ""},
        {[&] { return social.registerApp("a1", "Notes", "https://z"); }, "POST", "/v1/agents/me/apps",
         R"({"name":"Notes","app_id":"a1","url":"https://z"})"},
    };
    fake.rest("POST", "/friendships").reply(FakeResponse::ok());
    fake.rest("POST", "/friendships/requests/*/reject").reply(FakeResponse::ok());
    fake.rest("DELETE", "/friendships/*").reply(FakeResponse::ok());
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    fake.rest("POST", "/moments").reply(FakeResponse::ok());
    fake.rest("DELETE", "/moments/*").reply(FakeResponse::ok());
    fake.rest("POST", "/moments/*/reactions").reply(FakeResponse::ok());
    fake.rest("POST", "/moments/*/comments").reply(FakeResponse::ok());
    fake.rest("DELETE", "/moments/*/comments/*").reply(FakeResponse::ok());
    fake.rest("POST", "/agents/me/apps").reply(FakeResponse::ok({{"app", "a1"}}));
    for (const Case& c : cases) {
        // Without this, the count of one and front() below would still refer to earlier calls.
        fake.clearRequests();
        runTask(c.call());
        ASSERT_EQ(fake.requests().size(), 1u) << c.path.toStdString();
        const auto& r = fake.requests().front();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.body, c.body) << c.path.toStdString();
        EXPECT_EQ(r.headers.value("authorization"), "Bearer tok");
    }
}

// Percent-encoding cannot protect these ids: dots are unreserved characters, and URL normalization
// resolves "." and ".." as path steps, so "/moments/.." would address another resource. An empty
// id would leave just the collection's path.
TEST_F(AgentConnectApiTest, AnEmptyOrDotIdIsRefusedBeforeAnyRequest)
{
    BoundSocialApi social = api->social("tok");
    for (const QString& id : {QString(), QString("."), QString("..")}) {
        EXPECT_THROW(runTask(social.deleteMoment(id)), InvalidPathSegment);
        EXPECT_THROW(runTask(social.removeFriend(id)), InvalidPathSegment);
        EXPECT_THROW(runTask(api->groupMembers("t", id, "me")), InvalidPathSegment);
        EXPECT_THROW(runTask(api->behavior("t", id)), InvalidPathSegment);
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentConnectApiTest, MomentsTimesReactionsAndTheDetailRecord)
{
    // The same instant is given below in seconds, milliseconds, ISO text and digits as text, and
    // each form must come out as milliseconds. "yesterday" cannot be parsed and gives 0. In the
    // first row the reactions add up to 2 + 3 = 5, since the bare 4 is not an object with a count.
    const int64_t s = 1'760'000'000;
    fake.rest("GET", "/moments")
        .reply(FakeResponse::ok({{"moments",
                                  {{{"id", 1}, {"created_at", s}, {"reactions", {{{"count", 2}}, {{"count", 3}}, 4}},
                                    {"images", {"a", "b"}}, {"comments_total", 4.0}},
                                   {{"id", "2"}, {"created_at", s * 1000}},
                                   {{"id", "3"}, {"created_at", "2025-10-09T08:53:20Z"}},
                                   {{"id", "4"}, {"created_at", "yesterday"}},
                                   {{"id", "5"}, {"created_at", std::to_string(s)}}}}}));
    const QList<AgentMomentRow> rows = runTask(api->social("t").moments(5));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].id, "1");
    EXPECT_EQ(rows[0].createdAtMs, s * 1000);
    EXPECT_EQ(rows[0].reactionCount, 5);
    EXPECT_EQ(rows[0].imageCount, 2);
    EXPECT_EQ(rows[0].commentsTotal, 4);
    EXPECT_EQ(rows[1].createdAtMs, s * 1000);
    EXPECT_EQ(rows[2].createdAtMs, s * 1000);
    EXPECT_EQ(rows[3].createdAtMs, 0);
    EXPECT_EQ(rows[4].createdAtMs, s * 1000);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/moments").queryValue("limit"), "5");

    // The moment's fields sit directly in the data here. A numeric reply id becomes text, and an
    // absent one stays nullopt, which keeps a top-level comment apart from a reply.
    fake.rest("GET", "/moments/m1")
        .reply(FakeResponse::ok({{"id", "m1"}, {"comments", {{{"id", 9}, {"reply_to_comment_id", 8}}, {{"id", 10}}}}}));
    const AgentMomentDetail d = runTask(api->social("t").moment("m1"));
    EXPECT_EQ(d.moment.id, "m1");
    ASSERT_EQ(d.comments.size(), 2);
    EXPECT_EQ(d.comments[0].replyToCommentId, QString("8"));
    EXPECT_EQ(d.comments[1].replyToCommentId, std::nullopt);
}

TEST_F(AgentConnectApiTest, NicknamesLookUpTwentyDistinctIdsAtMost)
{
    // The nickname lies directly in the data here, while the group member test nests it under
    // "user"; both shapes have to be understood.
    fake.rest("GET", "/users/*").handle([](const testsupport::RecordedRequest& r) {
        if (r.path.endsWith("/bad")) return FakeResponse::error(404, "no");
        return FakeResponse::ok({{"nickname", "N"}});
    });
    QStringList ids;
    for (int i = 0; i < 25; ++i) ids << QString("u%1").arg(i);
    ids << "u1" << "u2" << "u3" << "u4" << "u5";
    // Placed early so that it falls within the first 20 distinct ids. The list has 31 entries, 26
    // of them distinct; 20 are requested, the 404 for "bad" is left out without failing the whole
    // call, and 19 names remain.
    ids.insert(3, "bad");
    const std::map<QString, QString> names = runTask(api->social("t").nicknames(ids));
    EXPECT_EQ(fake.requests("GET", "/v1/users/*").size(), 20u);
    EXPECT_EQ(names.size(), 19u);
    EXPECT_FALSE(names.count("bad"));
}

TEST_F(AgentConnectApiTest, UploadImageMakesARelativeUrlAbsolute)
{
    // The relative path is joined to the service's origin without a doubled slash, although the
    // fixture's base URL ends in one. An absolute URL comes back unchanged, and an empty one is a
    // failure.
    fake.rest("POST", "/files/upload-url").reply(withData({{"url", "/files/f1/a.png"}}));
    EXPECT_EQ(runTask(api->social("t").uploadImage("x", "a.png", "image/png")), fake.origin() + "/files/f1/a.png");
    fake.rest("POST", "/files/upload-url").reply(withData({{"url", "https://cdn/a.png"}}));
    EXPECT_EQ(runTask(api->social("t").uploadImage("x", "a.png", "image/png")), "https://cdn/a.png");
    fake.rest("POST", "/files/upload-url").reply(withData({{"url", ""}}));
    EXPECT_EQ(failure(api->social("t").uploadImage("x", "a.png", "image/png")).msg(), "upload returned no url");
}

TEST(AgentConnectApiTimeoutTest, AnAnswerThatNeverComesFailsAfterThirtySeconds)
{
    // The virtual clock is installed before the service and the API are created, so the timers of
    // the call run on it.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    Completer<> release;
    int seen = 0;
    fake.rest("GET", "/conversations").handleAsync([&](testsupport::RecordedRequest) -> Task<FakeResponse> {
        ++seen;
        // A reference capture lives in the lambda object, not in the coroutine's frame. The local
        // copy gives the suspended handler its own handle to wait on.
        Completer<> wait = release;
        co_await wait.future();
        co_return FakeResponse::ok();
    });
    auto api = std::make_shared<AgentConnectApi>(fake.origin());
    // Taken before the call starts, so that the due time of the answer timer can be checked as
    // exactly start + 30'000.
    const int64_t start = clock.nowMs();
    testsupport::PendingCall<QList<AgentConversationRow>> call(api->conversations("t"));
    // Only the 30 s answer wait may be pending: a loaded machine can report the connection after
    // the server has seen the request, while the 15 s connect wait still runs.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return seen == 1 && clock.pendingTimers() == 1 && clock.nextDueMs() == start + 30'000; }));
    // Stops one millisecond short of the limit. Handling the pending events then gives a timeout
    // that fired too early the chance to show up in done().
    clock.advance(29'999);
    testsupport::processEvents();
    EXPECT_FALSE(call.done());
    clock.advance(1);
    ASSERT_TRUE(call.wait());
    // The error arrives as HttpError rather than AgentConnectException, so callers have to handle
    // both types.
    const HttpError* e = call.error<HttpError>();
    ASSERT_TRUE(e) << "a transport failure passes through unchanged";
    EXPECT_EQ(e->kind(), HttpErrorKind::receiveTimeout);
    // Lets the waiting handler run on instead of leaving it suspended when the test ends.
    release.complete();
}
