/*
 * Runs the agent repository through a real API client against a fake chat service, and checks both
 * what is sent and how the answers are read. A test first registers answers for a method and path,
 * then runs the call to its end, then looks at the result or at the recorded requests. Routes are
 * registered without the "/v1" prefix, while recorded paths carry it. Each test gets its own
 * service, stores and repository from the fixture, so answers and requests do not carry over.
 */
#include "app/features/agents_cloud/data/agent_repository.h"

#include "app/core/network/api_client.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "app/core/network/path_segment.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

class AgentRepositoryTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the token is written after the client was
    // made but before a test's first call.
    AgentRepositoryTest() { testsupport::runTask(secure.write("access_token", "tok")); }

    // Wraps a value in a successful envelope. It lets a test send null, an array or plain text as
    // the data, to tell a malformed answer from a refused call.
    FakeResponse withData(const Json& data) { return FakeResponse::body({{"code", 0}, {"msg", "ok"}, {"data", data}}); }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    // Declared last and so destroyed first: the client is built from the stores and the service
    // above, and the preferences file lies in the temporary directory.
    AgentRepository repository{std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake))};
};

TEST_F(AgentRepositoryTest, GetAgentReadsTheAgentObjectOrNone)
{
    fake.rest("GET", "/agents/agt_1").reply(FakeResponse::ok({{"agent", {{"id", "agt_1"}, {"user_id", "u_a"}}}}));
    const std::optional<AgentInfo> agent = testsupport::runTask(repository.getAgent("agt_1"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->userId, "u_a");

    // Three ways of saying there is no agent: no data, data without the key, and a null under the
    // key. They give an empty result and no error. Registering the route again replaces its
    // earlier answer.
    for (const Json& data : {Json(nullptr), Json::object(), Json{{"agent", nullptr}}}) {
        fake.rest("GET", "/agents/agt_1").reply(withData(data));
        EXPECT_FALSE(testsupport::runTask(repository.getAgent("agt_1"))) << data.dump();
    }
}

TEST_F(AgentRepositoryTest, AnIdCannotReachAnotherPath)
{
    // The "*" stands for one path segment. The request still matches because the slash in the id
    // is sent as "%2F" and the question mark as "%3F"; sent bare, they would add a segment and
    // begin a query.
    fake.rest("GET", "/agents/*/plugin-update").reply(FakeResponse::ok());
    testsupport::runTask(repository.getPluginUpdate("a/b?c"));
    EXPECT_EQ(fake.requests().back().path, "/v1/agents/a%2Fb%3Fc/plugin-update");
}

TEST_F(AgentRepositoryTest, GetAgentZandelSkipsNonObjectsAndDropsEntriesWithoutUrl)
{
    // Of the five entries two remain: the number is skipped, and the entries with a missing or
    // empty address are dropped. The order of the rest is kept.
    fake.rest("GET", "/agents/agt_1/zandel")
        .reply(FakeResponse::ok({{"zandel",
                                  {{{"id", "z1"}, {"name", "Notes"}, {"icon_url", "/i.png"}, {"url", "https://z/1"}},
                                   7,
                                   {{"name", "No address"}},
                                   {{"name", "Blank"}, {"url", ""}},
                                   {{"name", "Todo"}, {"url", "https://z/2"}, {"subtitle", "s"}}}}}));
    const QList<Zandel> apps = testsupport::runTask(repository.getAgentZandel("agt_1"));
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0], (Zandel{"Notes", "/i.png", "https://z/1"}));
    EXPECT_EQ(apps[1].name, "Todo");

    // Missing data or a missing list reads as no entries here, whereas fetchAgents throws for the
    // same answers.
    for (const Json& data : {Json(nullptr), Json::object()}) {
        fake.rest("GET", "/agents/agt_1/zandel").reply(withData(data));
        EXPECT_TRUE(testsupport::runTask(repository.getAgentZandel("agt_1")).isEmpty()) << data.dump();
    }
}

TEST_F(AgentRepositoryTest, GetPluginUpdateReadsTheOfferOrNone)
{
    // The answers are used up in order, one for each call: the first call gets the offer, the
    // second the null.
    fake.rest("GET", "/agents/agt_1/plugin-update")
        .replies({FakeResponse::ok({{"plugin_update", {{"available", true}, {"latest_version", "2.0"}}}}),
                  FakeResponse::ok({{"plugin_update", nullptr}})});
    const std::optional<AgentPluginUpdate> offer = testsupport::runTask(repository.getPluginUpdate("agt_1"));
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->available);
    EXPECT_EQ(offer->latestVersion, "2.0");
    EXPECT_FALSE(testsupport::runTask(repository.getPluginUpdate("agt_1")));
}

TEST_F(AgentRepositoryTest, FailuresAndMalformedAnswersReachTheCaller)
{
    // An error code from the service becomes an ApiException; an answer of the wrong shape becomes
    // a JsonTypeError. Callers can tell the two apart.
    fake.rest("GET", "/agents/agt_1/plugin-update").reply(FakeResponse::error(40400, "no such agent"));
    EXPECT_THROW(testsupport::runTask(repository.getPluginUpdate("agt_1")), ApiException);

    // An array is refused although null and an empty object read as an empty list.
    fake.rest("GET", "/agents/agt_1/zandel").reply(withData(Json::array()));
    EXPECT_THROW(testsupport::runTask(repository.getAgentZandel("agt_1")), json::JsonTypeError);
    // An address of the wrong type fails the whole read, while an entry with no address is only
    // left out.
    fake.rest("GET", "/agents/agt_1/zandel").reply(FakeResponse::ok({{"zandel", {{{"url", 5}}}}}));
    EXPECT_THROW(testsupport::runTask(repository.getAgentZandel("agt_1")), json::JsonTypeError);
}

} // namespace

TEST_F(AgentRepositoryTest, CreateConnectCodeSendsForceOnlyWhenForced)
{
    // A single registered answer keeps serving, so it covers both the plain and the forced call.
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "K7"}, {"expires_in", 600}}));
    EXPECT_EQ(testsupport::runTask(repository.createConnectCode()).value("code", ""), "K7");
    // The plain call has no body at all, not one that says false.
    EXPECT_TRUE(fake.lastRequest("POST", "/v1/agents/connect-codes").body.isEmpty());
    testsupport::runTask(repository.createConnectCode(true));
    EXPECT_EQ(fake.lastRequest("POST", "/v1/agents/connect-codes").body, R"({"force":true})");

    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::error(40301, "not allowed"));
    EXPECT_THROW(testsupport::runTask(repository.createConnectCode()), ApiException);
}

namespace {

// One call of the repository: what it sends and what the service answers.
struct RepositoryCallCase {
    const char* name;
    // Starts the call. The result type is void so that calls with different results fit into one
    // table.
    std::function<Task<void>(AgentRepository&)> run;
    QByteArray method;
    QString path;  // as the service sees it, below "/v1"
    // Compared byte for byte, so the order of the keys and the lack of spaces count.
    QByteArray body; // empty: no body at all
    // An empty object is enough for most calls; a row gives its own data when the call would
    // otherwise throw while reading the answer.
    Json data = Json::object();
};

// Awaits a call and drops its result, while an exception still reaches the caller. The task is
// taken by value, so the coroutine's frame owns it after the lambda that made it has returned.
Task<void> agentRepoDiscard(Task<Json> t) { co_await std::move(t); }
// The same for the other result types; for a Json result the plain overload above is preferred.
template <typename T> Task<void> agentRepoDiscard(Task<T> t) { co_await std::move(t); }

} // namespace

TEST_F(AgentRepositoryTest, EveryCallSendsItsPathAndBody)
{
    // A new repository call needs a row here to have its request checked. Optional values differ
    // between calls: updateAgent leaves out what is not set, while createAgentFromImage also
    // leaves out a name or time zone that is empty.
    const std::vector<RepositoryCallCase> cases = {
        {"fetchAgents", [](AgentRepository& r) { return agentRepoDiscard(r.fetchAgents()); }, "GET", "/agents", {},
         {{"agents", Json::array()}}},
        {"getAgent", [](AgentRepository& r) { return agentRepoDiscard(r.getAgent("agt_1")); }, "GET", "/agents/agt_1", {}},
        {"updateAgent name only",
         [](AgentRepository& r) { return r.updateAgent("agt_1", {.name = QStringLiteral("Rex")}); }, "PATCH",
         "/agents/agt_1", R"({"nickname":"Rex"})"},
        {"updateAgent all",
         [](AgentRepository& r) {
             // The empty bio is set, so it is sent as "" and clears the text on the service. Left
             // unset, as in the row before, the key would be missing and the bio untouched.
             return r.updateAgent("agt_1", {.name = QStringLiteral("Rex"), .avatarUrl = QStringLiteral("/a.png"),
                                            .bio = QString(), .behavior = QStringLiteral("Be kind")});
         },
         "PATCH", "/agents/agt_1", R"({"nickname":"Rex","avatar_url":"/a.png","bio":"","behavior":"Be kind"})"},
        {"updateAgentBehavior", [](AgentRepository& r) { return r.updateAgentBehavior("agt_1", "Say hi\n"); },
         "PATCH", "/agents/agt_1", R"({"behavior":"Say hi\n"})"},
        {"deleteAgent", [](AgentRepository& r) { return r.deleteAgent("agt_1"); }, "DELETE", "/agents/agt_1", {}},
        {"getConfig", [](AgentRepository& r) { return agentRepoDiscard(r.getConfig("agt_1")); }, "GET", "/agents/agt_1/config",
         {}},
        {"updateConfigItem", [](AgentRepository& r) { return r.updateConfigItem("agt_1", "model", Json{{"x", 1}}); },
         "POST", "/agents/agt_1/config/model", R"({"value":{"x":1}})"},
        {"getPermissions", [](AgentRepository& r) { return agentRepoDiscard(r.getPermissions("agt_1")); }, "GET",
         "/agents/agt_1/permissions", {}},
        {"patchPermissions",
         [](AgentRepository& r) { return agentRepoDiscard(r.patchPermissions("agt_1", {{"friend.add", "deny"}})); }, "PATCH",
         "/agents/agt_1/permissions", R"({"friend.add":"deny"})"},
        {"patchMomentVisibility",
         [](AgentRepository& r) { return agentRepoDiscard(r.patchMomentVisibility("agt_1", {"owner", "agent_friends"})); },
         "PATCH", "/agents/agt_1/permissions", R"({"moment.visibility":["owner","agent_friends"]})"},
        {"decidePermissionRequest",
         [](AgentRepository& r) { return r.decidePermissionRequest("agt_1", "req_9", permission_decision::allowOnce); },
         "POST", "/agents/agt_1/permission-requests/req_9/decision", R"({"decision":"allow_once"})"},
        {"getPluginUpdate", [](AgentRepository& r) { return agentRepoDiscard(r.getPluginUpdate("agt_1")); }, "GET",
         "/agents/agt_1/plugin-update", {}},
        {"getAgentZandel", [](AgentRepository& r) { return agentRepoDiscard(r.getAgentZandel("agt_1")); }, "GET",
         "/agents/agt_1/zandel", {}},
        {"createConnectCode", [](AgentRepository& r) { return agentRepoDiscard(r.createConnectCode()); }, "POST",
         "/agents/connect-codes", {}},
        {"createConnectCode forced", [](AgentRepository& r) { return agentRepoDiscard(r.createConnectCode(true)); }, "POST",
         "/agents/connect-codes", R"({"force":true})"},
        {"pollConnectStatus", [](AgentRepository& r) { return agentRepoDiscard(r.pollConnectStatus("HC-1")); }, "GET",
         "/agents/connect-codes/HC-1", {}},
        {"createAgentFromImage bare", [](AgentRepository& r) { return agentRepoDiscard(r.createAgentFromImage("", "S1", "")); },
         "POST", "/agents/images", R"({"share_code":"S1"})"},
        {"createAgentFromImage full",
         [](AgentRepository& r) { return agentRepoDiscard(r.createAgentFromImage("Rex", "S1", "Europe/Oslo")); }, "POST",
         "/agents/images", R"({"share_code":"S1","display_name":"Rex","time_zone":"Europe/Oslo"})"},
        {"pollImageInstanceStatus", [](AgentRepository& r) { return agentRepoDiscard(r.pollImageInstanceStatus("inst-1")); },
         "GET", "/agents/images/inst-1", {}},
        {"pollImagePairing", [](AgentRepository& r) { return agentRepoDiscard(r.pollImagePairing("inst-1")); }, "GET",
         "/agents/images/inst-1/pairing", {}},
        {"reportCodeCopied", [](AgentRepository& r) { return r.reportCodeCopied("HC-1", "command"); }, "POST",
         "/client-events",
         R"({"event":"connect_code_copied","properties":{"code":"HC-1","source":"command"}})"},
    };
    for (const RepositoryCallCase& c : cases) {
        // Without this the requests of earlier rows would be counted too, and front() would return
        // the first row's request each time.
        fake.clearRequests();
        fake.rest(c.method, c.path).reply(FakeResponse::ok(c.data));
        testsupport::runTask(c.run(repository));
        // Exactly one request for each call. This has to stop the test on failure, since front()
        // on an empty list is undefined.
        ASSERT_EQ(fake.requests().size(), 1u) << c.name;
        const testsupport::RecordedRequest& sent = fake.requests().front();
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.path, "/v1" + c.path) << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
    }
}

TEST_F(AgentRepositoryTest, EveryIdIsEncodedAndABlankOrDotIdAsksNothing)
{
    // The dots in "a/../b" stay as they are, but with the slashes encoded they are part of one
    // segment and no step upwards. In the second id "?", "=" and "#" are encoded, so it cannot
    // begin a query or a fragment.
    fake.rest("POST", "/agents/*/permission-requests/*/decision").reply(FakeResponse::ok());
    testsupport::runTask(repository.decidePermissionRequest("a/../b", "r?x=1#f", permission_decision::denyOnce));
    EXPECT_EQ(fake.requests().back().path, "/v1/agents/a%2F..%2Fb/permission-requests/r%3Fx%3D1%23f/decision");

    fake.clearRequests();
    // Encoding cannot help with these ids: an empty one leaves a gap in the path, and "." and ".."
    // contain nothing to encode yet still act as path steps. So the call is refused. The cases
    // cover both the first and the second id of a path.
    const std::vector<std::function<Task<void>()>> refused = {
        [&] { return repository.decidePermissionRequest("", "r1", permission_decision::allowOnce); },
        [&] { return repository.decidePermissionRequest("agt_1", "..", permission_decision::allowOnce); },
        [&] { return repository.updateConfigItem("agt_1", ".", Json(1)); },
        [&] { return agentRepoDiscard(repository.pollConnectStatus("")); },
        [&] { return agentRepoDiscard(repository.pollImagePairing("..")); },
        [&] { return repository.deleteAgent("."); },
    };
    // The call is started inside the macro, so the exception is caught whether it comes at the
    // start or while the task runs.
    for (const auto& run : refused) EXPECT_THROW(testsupport::runTask(run()), InvalidPathSegment);
    // The refusal comes before anything is sent, not from the service's answer.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentRepositoryTest, FetchAgentsReadsAgentsElseListAndRefusesOtherShapes)
{
    // The first answer has only "list", which is then read; the 3 in it is skipped, leaving two
    // agents. The second has both keys, and the empty "agents" wins, so the entry under "list" is
    // not used.
    fake.rest("GET", "/agents")
        .replies({FakeResponse::ok({{"list", {{{"id", "agt_1"}}, 3, {{"agent_id", 17}, {"name", "Rex"}}}}}),
                  FakeResponse::ok({{"agents", Json::array()}, {"list", {{{"id", "x"}}}}})});
    const QList<AgentInfo> agents = testsupport::runTask(repository.fetchAgents());
    ASSERT_EQ(agents.size(), 2);
    EXPECT_EQ(agents[0].id, "agt_1");
    EXPECT_EQ(agents[1].id, "17");
    EXPECT_EQ(agents[1].nickname, "Rex");
    EXPECT_TRUE(testsupport::runTask(repository.fetchAgents()).isEmpty());

    // An empty account has to be answered with an empty list. No list at all, or a value that is
    // not a list, is an error, so a broken answer is not shown as having no agents.
    for (const Json& data : {Json::object(), Json(nullptr), Json::array(), Json{{"agents", 5}}}) {
        fake.rest("GET", "/agents").reply(withData(data));
        EXPECT_THROW(testsupport::runTask(repository.fetchAgents()), json::JsonTypeError) << data.dump();
    }
    // An object with a wrongly typed field fails the whole list, while an entry that is no object
    // is merely skipped.
    fake.rest("GET", "/agents").reply(FakeResponse::ok({{"agents", {{{"id", "a"}, {"user_id", 5}}}}}));
    EXPECT_THROW(testsupport::runTask(repository.fetchAgents()), json::JsonTypeError);
}

TEST_F(AgentRepositoryTest, ConfigPermissionsAndRawObjectsReadTheirShapes)
{
    // One answer for each of the four reads below: text is returned as it is, an object is written
    // out as compact JSON text, and a null value or null data gives none.
    fake.rest("GET", "/agents/agt_1/config")
        .replies({FakeResponse::ok({{"config", "a: 1"}}), FakeResponse::ok({{"config", {{"a", 1}}}}),
                  FakeResponse::ok({{"config", nullptr}}), withData(nullptr)});
    EXPECT_EQ(testsupport::runTask(repository.getConfig("agt_1")), std::optional<QString>("a: 1"));
    EXPECT_EQ(testsupport::runTask(repository.getConfig("agt_1")), std::optional<QString>(R"({"a":1})"));
    EXPECT_EQ(testsupport::runTask(repository.getConfig("agt_1")), std::nullopt);
    EXPECT_EQ(testsupport::runTask(repository.getConfig("agt_1")), std::nullopt);

    // The result comes from the service's answer and not from the values that were sent. Here the
    // answer names only agent_friends, and owner is put in front of it.
    fake.rest("PATCH", "/agents/agt_1/permissions")
        .replies({FakeResponse::ok({{"friend.add", "allow"}, {"moment.visibility", {"agent_friends"}}}),
                  withData(Json::array())});
    const AgentPermissions p = testsupport::runTask(repository.patchPermissions("agt_1", {{"friend.add", "allow"}}));
    EXPECT_EQ(p.stateOf("friend.add"), "allow");
    EXPECT_EQ(p.audience, (QStringList{"owner", "agent_friends"}));
    // The second answer is an array, which is no set of permissions. Both patch calls use the same
    // path, so they take their answers from the same queue.
    EXPECT_THROW(testsupport::runTask(repository.patchMomentVisibility("agt_1", {"owner"})), json::JsonTypeError);

    // Null data is an error here, although getConfig reads it as none: without an object there are
    // no permissions to show.
    fake.rest("GET", "/agents/agt_1/permissions").reply(withData(nullptr));
    EXPECT_THROW(testsupport::runTask(repository.getPermissions("agt_1")), json::JsonTypeError);

    // The connect calls hand the data object on unchanged, so their callers read the keys
    // themselves. What they can rely on is that it is an object, since text or null throws.
    fake.rest("GET", "/agents/connect-codes/HC-1").replies({FakeResponse::ok({{"status", "paired"}}), withData("x")});
    EXPECT_EQ(testsupport::runTask(repository.pollConnectStatus("HC-1")), (Json{{"status", "paired"}}));
    EXPECT_THROW(testsupport::runTask(repository.pollConnectStatus("HC-1")), json::JsonTypeError);
    fake.rest("POST", "/agents/connect-codes").reply(withData(nullptr));
    EXPECT_THROW(testsupport::runTask(repository.createConnectCode()), json::JsonTypeError);
}

TEST_F(AgentRepositoryTest, ReadsRepeatServerFailuresAndWritesGoOnce)
{
    // Installed before the first call, so that the waits between attempts follow this clock and
    // pass only when the test moves it.
    VirtualClock clock;
    ScopedClock useClock(clock);
    // Drives a call to its end. Each round gives it up to 100 ms to finish and then moves the
    // clock by 200, at most 20 times, so waits of up to 4000 in total are covered.
    auto settle = [&](auto& call) {
        // Time moves by the shortest wait whenever the call sits idle.
        for (int i = 0; i < 20 && !call.done(); ++i) {
            testsupport::spinUntil([&] { return call.done(); }, 100);
            clock.advance(200);
        }
        return call.wait();
    };

    // Two failures and then a good answer: the caller sees only the answer, and the service has
    // seen three requests.
    fake.rest("GET", "/agents/agt_1/permissions")
        .replies({FakeResponse::status(503), FakeResponse::status(502), FakeResponse::ok({{"friend.add", "deny"}})});
    testsupport::PendingCall<AgentPermissions> read(repository.getPermissions("agt_1"));
    ASSERT_TRUE(settle(read));
    EXPECT_EQ(read.value().stateOf("friend.add"), "deny");
    EXPECT_EQ(fake.requests("GET", "/v1/agents/agt_1/permissions").size(), 3u);

    // Here the failure stays. The third attempt is the last, and then the call fails instead of
    // going on for ever.
    fake.rest("GET", "/agents").reply(FakeResponse::status(503));
    testsupport::PendingCall<QList<AgentInfo>> failing(repository.fetchAgents());
    ASSERT_TRUE(settle(failing));
    EXPECT_TRUE(failing.failed());
    EXPECT_EQ(fake.requests("GET", "/v1/agents").size(), 3u);

    // A failed answer does not prove that a write had no effect, so sending it again could apply
    // it twice. Both writes therefore go out once and the failure goes to the caller.
    fake.rest("PATCH", "/agents/agt_1/permissions").reply(FakeResponse::status(503));
    fake.rest("POST", "/agents/agt_1/permission-requests/r1/decision").reply(FakeResponse::status(503));
    // Both calls are started before either is settled, so moving the clock for the first also
    // moves it for the second.
    testsupport::PendingCall<AgentPermissions> patch(repository.patchPermissions("agt_1", {{"friend.add", "ask"}}));
    testsupport::PendingCall<void> decide(repository.decidePermissionRequest("agt_1", "r1", permission_decision::denyOnce));
    ASSERT_TRUE(settle(patch));
    ASSERT_TRUE(settle(decide));
    EXPECT_TRUE(patch.failed());
    EXPECT_TRUE(decide.failed());
    EXPECT_EQ(fake.requests("PATCH", "/v1/agents/agt_1/permissions").size(), 1u);
    EXPECT_EQ(fake.requests("POST", "/v1/agents/agt_1/permission-requests/r1/decision").size(), 1u);
}

TEST_F(AgentRepositoryTest, AFailedUsageEventIsSwallowed)
{
    // One answer is an error inside the envelope, the other a bare HTTP status. Neither may reach
    // the caller, because copying the code has to work even when the usage report is lost.
    for (FakeResponse answer : {FakeResponse::error(50000, "down"), FakeResponse::status(404)}) {
        fake.rest("POST", "/client-events").reply(answer);
        EXPECT_NO_THROW(testsupport::runTask(repository.reportCodeCopied("HC-1", "code")));
    }
}
