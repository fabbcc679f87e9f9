/*
 * Drives the API client against a fake chat service and checks the headers it sends, how it
 * unwraps answers, when it refreshes tokens, when it repeats requests and how it uploads. The
 * tests script the service's answers by route, start calls as pending tasks and then compare what
 * the service received with what the token store, the two callbacks and the caller saw. Time is
 * virtual: a delayed answer, a timeout or a wait between attempts falls due when the test advances
 * the clock. So the tests first spin until the expected requests and timers exist, then advance;
 * advancing earlier would pass over timers not yet armed.
 */
#include "app/core/network/api_client.h"

#include "platform/async/completer.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::RecordedRequest;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Both values differ from the ones the fixture stores, so a test can tell from the store, or from
// an echoed header, whether a refresh took effect.
const Json kNewTokens = {{"access_token", "new-access"}, {"refresh_token", "new-refresh"}};

// Members are built from top to bottom and destroyed in reverse. The client comes last because it
// is constructed from the store, the preferences and the fake service's address, and its callbacks
// write to the two recorders above it; it is therefore gone before anything it was given.
struct ApiFixture : ::testing::Test {
    VirtualClock clock;
    // Installed ahead of the service and the client, so that what they schedule runs on virtual
    // time from the start.
    ScopedClock useClock{clock};
    FakeChatService fake;
    testsupport::TempDir dir;
    PreferenceStore prefs{dir.file("prefs.ini")};
    MemorySecureStore store{{{"access_token", "old-access"}, {"refresh_token", "old-refresh"}}};
    std::vector<QString> refreshed;
    int authLost = 0;
    std::unique_ptr<ApiClient> api = std::make_unique<ApiClient>(
        store, prefs,
        [this](QString token) -> Task<void> {
            // Keeps one entry per call, so comparing the whole vector checks the number of
            // notifications as well as the token passed.
            refreshed.push_back(token);
            co_return;
        },
        [this] { ++authLost; }, testsupport::apiConfigFor(fake));

    // GET /users/me refuses the old token (as an envelope 401 or as HTTP 401) and accepts any other.
    void refuseOldToken(bool asHttpStatus)
    {
        // The accepting answer echoes the Authorization header as data.auth, which lets a test see
        // which token a repeated request carried. A request without the header also counts as not
        // having the old token and is accepted.
        fake.rest("GET", "/users/me").handle([asHttpStatus](const RecordedRequest& r) {
            if (r.headers.value("Authorization") == "Bearer old-access")
                return asHttpStatus ? FakeResponse::body(testsupport::envelope(401, "expired", nullptr), 401)
                                    : FakeResponse::error(401, "expired");
            return FakeResponse::ok({{"auth", r.headers.value("Authorization").toStdString()}});
        });
    }

    // Counts the attempts that reached the service, refused ones included. The path is the full
    // one, with /v1, whereas rest() takes it without: rest("GET", "/users/me") is counted as
    // "/v1/users/me".
    std::size_t count(const QByteArray& method, const QString& path) const { return fake.requests(method, path).size(); }
};

} // namespace

TEST_F(ApiFixture, EveryRequestCarriesTokenDeviceIdAndPlatform)
{
    fake.rest("GET", "/users/me").reply(FakeResponse::ok({{"id", "u1"}}));
    // The call yields the whole envelope, not just its data, so code can be checked beside it.
    Json envelope = runTask(api->get("/users/me", {{"lang", "en"}}));
    EXPECT_EQ(envelope["data"]["id"], "u1");
    EXPECT_EQ(envelope["code"], 0);

    RecordedRequest r = fake.lastRequest("GET", "/v1/users/me");
    EXPECT_EQ(r.headers.value("Authorization"), "Bearer old-access");
    EXPECT_EQ(r.headers.value("X-Platform"), "mobile");
    EXPECT_EQ(r.queryValue("lang"), "en");
    // A missing id becomes an empty text and fails the length check below instead of throwing.
    // Nothing in the test writes device_id, so the client itself must have stored the id it sends.
    const QString deviceId = prefs.getString("device_id").value_or("");
    EXPECT_EQ(deviceId.size(), 36);
    EXPECT_EQ(r.headers.value("X-Device-Id"), deviceId.toUtf8());

    // A token written meanwhile is used at once; none stored means no header.
    runTask(store.write("access_token", "other"));
    runTask(api->get("/users/me"));
    EXPECT_EQ(fake.lastRequest("GET", "/v1/users/me").headers.value("Authorization"), "Bearer other");
    runTask(store.remove("access_token"));
    runTask(api->get("/users/me"));
    EXPECT_FALSE(fake.lastRequest("GET", "/v1/users/me").headers.contains("Authorization"));
}

TEST_F(ApiFixture, UnwrapsTheEnvelope)
{
    // With neither expectation set, the call must succeed. The rows that expect an API code share
    // the message "x" and the code 40001, because the checks below spell out the full exception
    // text.
    struct Case {
        const char* name;
        FakeResponse response;
        std::optional<int64_t> apiCode;    // ApiException expected
        bool badResponse = false;          // HttpError badResponse expected
    };
    std::vector<Case> cases;
    // A code may arrive as text. "0" counts as success, and so do a text that is no number and a
    // missing code; "40001" is read as the number and refused like the numeric form.
    cases.push_back({"text zero", FakeResponse::body({{"code", "0"}, {"data", {{"a", 1}}}}), std::nullopt});
    cases.push_back({"text not a number", FakeResponse::body({{"code", "abc"}}), std::nullopt});
    cases.push_back({"no code", FakeResponse::body({{"data", 1}}), std::nullopt});
    cases.push_back({"numeric text", FakeResponse::body({{"code", "40001"}, {"msg", "x"}}), 40001});
    cases.push_back({"refusal", FakeResponse::error(40001, "x"), 40001});
    cases.push_back({"array body", FakeResponse::body(Json::array({1, 2})), std::nullopt, true});
    cases.push_back({"empty body", FakeResponse::status(200), std::nullopt, true});
    // One answer from any server or proxy on the way must not exhaust the client's stack.
    const QByteArray deep = "{\"code\":0,\"data\":" + QByteArray(8100, '[') + QByteArray(8100, ']') + "}";
    // The brackets plus the enclosing object make 8,101 levels. The body has to end as a bad
    // response, an ordinary error the caller can catch.
    cases.push_back({"nested 8,100 deep", FakeResponse::status(200, deep), std::nullopt, true});
    // 1e400 is valid JSON grammar but lies beyond the largest double, about 1.8e308. The whole
    // body is refused, rather than the value being passed on as infinity.
    cases.push_back({"number beyond double range", FakeResponse::status(200, R"({"code":0,"data":[1e400]})"), std::nullopt, true});
    for (auto& c : cases) {
        // The same path is scripted anew for each row, so the call must have finished before the
        // next pass changes the answer.
        fake.rest("GET", "/things").reply(c.response);
        PendingCall<Json> call(api->get("/things"));
        ASSERT_TRUE(call.wait()) << c.name;
        if (c.apiCode) {
            const ApiException* e = call.error<ApiException>();
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_EQ(e->code(), *c.apiCode);
            EXPECT_EQ(e->msg(), "x");
            EXPECT_EQ(e->path(), "/things");
            EXPECT_EQ(e->toString(), "ApiException(code: 40001, msg: x, path: /things)");
        } else if (c.badResponse) {
            const HttpError* e = call.error<HttpError>();
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_EQ(e->kind(), HttpErrorKind::badResponse);
        } else {
            EXPECT_FALSE(call.failed()) << c.name;
        }
    }
    // A refusal can carry data beside its code. The exception has to keep it, since a caller
    // learns from there how long to hold back.
    fake.rest("GET", "/slow").reply(FakeResponse::error(10011, "slow down", {{"retry_after_seconds", 3}}));
    PendingCall<Json> limited(api->get("/slow"));
    ASSERT_TRUE(limited.wait());
    ASSERT_NE(limited.error<ApiException>(), nullptr);
    EXPECT_EQ(limited.error<ApiException>()->data()->at("retry_after_seconds"), 3);
    // Without a path the text leaves that part out altogether, rather than printing an empty one.
    EXPECT_EQ(ApiException(7, "m").toString(), "ApiException(code: 7, msg: m)");
}

// The parameter selects how the two reads are refused: false gives code 401 inside an HTTP 200
// answer, true gives HTTP status 401. The ping is refused in the envelope in both runs, so the
// true run mixes the two forms behind one refresh.
class ConcurrentRefresh : public ApiFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ConcurrentRefresh, ThreeUnauthorizedRequestsShareOneRefreshAndRepeatOnce)
{
    refuseOldToken(GetParam());
    // The delay holds the refresh open until all three callers have been refused. An immediate
    // answer could finish before the last of them joined, and sharing would go untested.
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok(kNewTokens).after(1'000));
    fake.rest("POST", "/users/me/ping").handle([](const RecordedRequest& r) {
        return r.headers.value("Authorization") == "Bearer old-access" ? FakeResponse::error(401, "expired")
                                                                         : FakeResponse::ok();
    });
    PendingCall<Json> a(api->get("/users/me")), b(api->get("/users/me")), c(api->post("/users/me/ping"));
    // Time moves once all three met their 401 and wait on the one refresh: every first attempt
    // was answered, and only the service's delay is pending (the refresh client has no timeouts).
    ASSERT_TRUE(spinUntil([&] {
        return count("POST", "/v1/auth/refresh") == 1 && count("GET", "/v1/users/me") == 2 &&
               count("POST", "/v1/users/me/ping") == 1 && clock.pendingTimers() == 1;
    }));
    clock.advance(1'000);
    // Waits for all three before any result is read; value() below relies on the call having
    // ended.
    ASSERT_TRUE(a.wait() && b.wait() && c.wait());
    EXPECT_EQ(a.value()["data"]["auth"], "Bearer new-access");
    EXPECT_FALSE(b.failed());
    EXPECT_FALSE(c.failed());

    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 1u);
    // Two reads sent twice make 4, and one ping sent twice makes 2. A higher number would mean
    // that a request was repeated more than once, a lower one that a caller got an answer without
    // its own repeat.
    EXPECT_EQ(count("GET", "/v1/users/me"), 4u);
    EXPECT_EQ(count("POST", "/v1/users/me/ping"), 2u);
    RecordedRequest refresh = fake.lastRequest("POST", "/v1/auth/refresh");
    // The refresh token travels in the body, and the expired access token is left off the headers.
    // The platform header is still sent.
    EXPECT_EQ(refresh.json(), Json({{"refresh_token", "old-refresh"}}));
    EXPECT_FALSE(refresh.headers.contains("Authorization"));
    EXPECT_EQ(refresh.headers.value("X-Platform"), "mobile");
    EXPECT_EQ(store.entries().value("access_token"), "new-access");
    EXPECT_EQ(store.entries().value("refresh_token"), "new-refresh");
    // Three callers waited, yet the callback ran once, with the new access token.
    EXPECT_EQ(refreshed, std::vector<QString>{"new-access"});
    EXPECT_EQ(authLost, 0);
}

INSTANTIATE_TEST_SUITE_P(EnvelopeAndHttpStatus, ConcurrentRefresh, ::testing::Values(false, true));

TEST_F(ApiFixture, ARepeatThatMeets401AgainIsNotRefreshedAgain)
{
    // This route refuses whatever token it gets, so the repeat after a successful refresh fails as
    // well. Without a limit of one repeat, the client would go on refreshing and repeating.
    fake.rest("GET", "/users/me").reply(FakeResponse::error(401, "still no"));
    fake.rest("GET", "/files").reply(FakeResponse::body(testsupport::envelope(401, "no", nullptr), 401));
    // Leaves out the refresh token on purpose: the client must take the new access token and keep
    // the refresh token it has.
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok({{"access_token", "new-access"}}));

    PendingCall<Json> envelope401(api->get("/users/me"));
    ASSERT_TRUE(envelope401.wait());
    ASSERT_NE(envelope401.error<ApiException>(), nullptr);
    // The caller gets the second refusal in the form it arrived: an envelope code as ApiException,
    // an HTTP status as HttpError further down.
    EXPECT_EQ(envelope401.error<ApiException>()->code(), 401);

    PendingCall<Json> http401(api->get("/files"));
    ASSERT_TRUE(http401.wait());
    ASSERT_NE(http401.error<HttpError>(), nullptr);
    EXPECT_EQ(http401.error<HttpError>()->statusCode(), 401);

    // Each of the two calls is refused, refreshes once and is refused again, which makes 2
    // refreshes in total and 2 attempts per path.
    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 2u);
    EXPECT_EQ(count("GET", "/v1/users/me"), 2u);
    EXPECT_EQ(count("GET", "/v1/files"), 2u);
    EXPECT_EQ(store.entries().value("refresh_token"), "old-refresh");  // none given: the old one stays
    EXPECT_EQ(authLost, 0);

    // Calls under /auth/ never refresh.
    fake.rest("POST", "/auth/login").reply(FakeResponse::error(401, "bad password"));
    PendingCall<Json> login(api->post("/auth/login", Json{{"u", "x"}}));
    ASSERT_TRUE(login.wait());
    // Still the 2 refreshes from above: a 401 from a login concerns the password, and a new token
    // would not change the answer.
    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 2u);
}

// The realtime connection refreshes the token before it connects while a request sent with the
// old one is under way; the service, which keeps only the newest token, refuses that request.
// It is repeated with the token stored since, and no second refresh revokes the one the
// connection was handed.
TEST_F(ApiFixture, ARequestRefusedForATokenReplacedSinceIsRepeatedWithoutAnotherRefresh)
{
    for (const bool asHttpStatus : {false, true}) {
        SCOPED_TRACE(asHttpStatus ? "HTTP 401" : "envelope 401");
        // The previous round left access-1 and refresh-1 in the store. The held request must start
        // with the old token, or the handler below would not hold it back.
        runTask(store.write("access_token", "old-access"));
        runTask(store.write("refresh_token", "old-refresh"));
        refreshed.clear();
        fake.clearRequests();
        // The one Authorization value the service accepts at the moment. Each refresh replaces it,
        // which is how an older token becomes revoked.
        QByteArray valid = "Bearer old-access";
        int issued = 0;
        fake.rest("POST", "/auth/refresh").handle([&](const RecordedRequest&) {
            const std::string access = "access-" + std::to_string(++issued);
            valid = "Bearer " + QByteArray::fromStdString(access);
            return FakeResponse::ok({{"access_token", access}, {"refresh_token", "refresh-" + std::to_string(issued)}});
        });
        // The gate that keeps the first answer back until the refresh is done, so the order of the
        // two events does not depend on timing.
        Completer<void> answer;
        fake.rest("GET", "/users/me").handleAsync([&valid, answer, asHttpStatus](RecordedRequest r) -> Task<FakeResponse> {
            // A local copy belongs to the coroutine's own frame, so the gate being awaited stays
            // with the request while it is suspended.
            const Completer<void> gate = answer;
            if (r.headers.value("Authorization") == "Bearer old-access") co_await gate.future();
            // Compared after the gate has opened, not on arrival. By then valid is "Bearer
            // access-1", so the held request is refused although its token was good when it was
            // sent.
            if (r.headers.value("Authorization") != valid)
                co_return asHttpStatus ? FakeResponse::body(testsupport::envelope(401, "revoked", nullptr), 401)
                                       : FakeResponse::error(401, "revoked");
            co_return FakeResponse::ok({{"auth", r.headers.value("Authorization").toStdString()}});
        });
        PendingCall<Json> call(api->get("/users/me"));
        // The request has to reach the service before the refresh starts. Otherwise it could pick
        // up access-1 and succeed at once, and the case would not arise.
        ASSERT_TRUE(spinUntil([&] { return count("GET", "/v1/users/me") == 1; }));
        // Runs to completion while the first request is still held, so the new token is stored
        // before the refusal goes out.
        ASSERT_TRUE(runTask(api->refreshNow()));
        answer.complete();
        ASSERT_TRUE(call.wait());
        ASSERT_FALSE(call.failed());
        // If the client had refreshed again upon the refusal, the handler would have issued
        // access-2 and the repeat would carry that instead.
        EXPECT_EQ(call.value()["data"]["auth"], "Bearer access-1");
        // The one refresh is the explicit refreshNow() above.
        EXPECT_EQ(count("POST", "/v1/auth/refresh"), 1u);
        EXPECT_EQ(store.entries().value("access_token"), "access-1");
        EXPECT_EQ(refreshed, std::vector<QString>{"access-1"});
    }
    EXPECT_EQ(authLost, 0);
}

TEST_F(ApiFixture, ARefusedRefreshSignsOutOnceForAllWaitingRequests)
{
    // The service can refuse a refresh in two ways, with a code in the envelope or with HTTP 401;
    // both must end the session.
    for (FakeResponse refusal : {FakeResponse::error(40101, "refresh token revoked"),
                                 FakeResponse::body(testsupport::envelope(401, "no", nullptr), 401)}) {
        // The round before ended with an empty store, so the session is set up again.
        runTask(store.write("access_token", "old-access"));
        runTask(store.write("refresh_token", "old-refresh"));
        authLost = 0;
        refuseOldToken(false);
        fake.rest("POST", "/auth/refresh").reply(std::move(refusal).after(500));
        PendingCall<Json> a(api->get("/users/me")), b(api->get("/users/me")), c(api->get("/users/me"));
        // All three wait on the one refresh: only the service's delay is pending.
        ASSERT_TRUE(spinUntil([&] { return fake.requests().size() == 4 && clock.pendingTimers() == 1; }));
        clock.advance(500);
        ASSERT_TRUE(a.wait() && b.wait() && c.wait());
        for (auto* call : {&a, &b, &c}) {
            ASSERT_NE(call->error<ApiException>(), nullptr);
            // Each caller gets the 401 its own request met, not the refresh's 40101.
            EXPECT_EQ(call->error<ApiException>()->code(), 401);
        }
        EXPECT_EQ(authLost, 1);
        // Both tokens are gone, so a later request cannot go out with credentials the service has
        // refused.
        EXPECT_TRUE(store.entries().isEmpty());
        // The wait above counts all requests, so the next round has to start from zero to reach 4.
        fake.clearRequests();
    }
}

TEST_F(ApiFixture, ARefreshThatFailsInTransitKeepsTheSession)
{
    // Three ways to get no token without being refused: a server error, a dropped connection and a
    // success answer that lacks access_token. None of them says that the refresh token is invalid,
    // so the user stays signed in and the caller just sees its original 401. As the tokens stay
    // put, the rounds need no setting up.
    for (FakeResponse failure : {FakeResponse::status(503), FakeResponse::dropConnection(),
                                 FakeResponse::ok({{"no_token", true}})}) {
        refuseOldToken(false);
        fake.rest("POST", "/auth/refresh").reply(std::move(failure));
        PendingCall<Json> call(api->get("/users/me"));
        ASSERT_TRUE(call.wait());
        ASSERT_NE(call.error<ApiException>(), nullptr);
        EXPECT_EQ(call.error<ApiException>()->code(), 401);
        EXPECT_EQ(authLost, 0);
        EXPECT_EQ(store.entries().value("access_token"), "old-access");
        EXPECT_EQ(store.entries().value("refresh_token"), "old-refresh");
    }
    // The route still gives the last answer of the loop, the one without a token. A direct refresh
    // reports this as false rather than by throwing.
    EXPECT_FALSE(runTask(api->refreshNow()));
}

TEST_F(ApiFixture, ARefreshOverlappingSignOutStoresNothing)
{
    refuseOldToken(false);
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok(kNewTokens).after(1'000));
    PendingCall<Json> call(api->get("/users/me"));
    // The refresh has to be on its way before the session is invalidated, since the test is about
    // an answer that arrives for a session already ended.
    ASSERT_TRUE(spinUntil([&] { return count("POST", "/v1/auth/refresh") == 1; }));
    api->invalidateSession();
    runTask(store.remove("access_token"));
    runTask(store.remove("refresh_token"));
    // Lets the delayed answer out. It is a valid pair of tokens, and storing it would sign the
    // user in again after signing out.
    clock.advance(1'000);
    ASSERT_TRUE(call.wait());
    EXPECT_NE(call.error<ApiException>(), nullptr);
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_TRUE(refreshed.empty());
    // The session was ended on this side, so the callback for a lost session stays silent.
    EXPECT_EQ(authLost, 0);
}

TEST_F(ApiFixture, ARefreshOfAnOldSessionNeverSignsOutTheNewOne)
{
    // Each answer would change the store if it were applied to the current session: the first two
    // would clear it, the third would overwrite it.
    struct Case {
        const char* name;
        FakeResponse answer;
    };
    std::vector<Case> cases;
    cases.push_back({"refused with an HTTP status", FakeResponse::status(401).after(1'000)});
    cases.push_back({"refused in the envelope", FakeResponse::error(40101, "refresh token revoked").after(1'000)});
    cases.push_back({"answered with tokens", FakeResponse::ok(kNewTokens).after(1'000)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(store.write("access_token", "old-access"));
        runTask(store.write("refresh_token", "old-refresh"));
        fake.rest("POST", "/auth/refresh").reply(std::move(c.answer));
        // Requests are not cleared between rounds, so each round waits for one more than it found.
        const std::size_t before = count("POST", "/v1/auth/refresh");
        PendingCall<bool> refresh(api->refreshNow());
        ASSERT_TRUE(spinUntil([&] { return count("POST", "/v1/auth/refresh") == before + 1; }));
        // Another sign-in completes while the old session's refresh is out.
        api->invalidateSession();
        runTask(store.write("access_token", "next-access"));
        runTask(store.write("refresh_token", "next-refresh"));
        clock.advance(1'000);
        ASSERT_TRUE(refresh.wait());
        // Even the answer with usable tokens counts as a failed refresh, because the session it
        // was requested for is over.
        EXPECT_FALSE(refresh.value());
        EXPECT_EQ(authLost, 0);
        EXPECT_EQ(store.entries().value("access_token"), "next-access");
        EXPECT_EQ(store.entries().value("refresh_token"), "next-refresh");
        // The recorder is not cleared between rounds either, so this covers every round up to this
        // one.
        EXPECT_TRUE(refreshed.empty());
    }
}

namespace {

// Puts the fixture's virtual clock behind a clock that notes the short timers armed through it:
// the waits between attempts, told apart from the HTTP timers (5 s and more).
struct RetryWaitWatch final : Clock {
    explicit RetryWaitWatch(VirtualClock& inner) : inner(inner) {}
    int64_t nowMs() const override { return inner.nowMs(); }
    TimerHandle schedule(int64_t delayMs, std::function<void()> fn) override
    {
        // Notes every one-shot delay, including timers that are cancelled later; periodic timers
        // are passed through without a note.
        all.push_back(delayMs);
        // The waits the client makes are 200 and 400 ms, while its receive timeout is 15,000 ms,
        // so a bound of one second separates them.
        if (delayMs < 1'000) waits.push_back(delayMs);
        return inner.schedule(delayMs, std::move(fn));
    }
    TimerHandle periodic(int64_t intervalMs, std::function<void()> fn) override
    {
        return inner.periodic(intervalMs, std::move(fn));
    }
    // Held by reference: the watch has to be destroyed before the clock it wraps, as it is when a
    // test declares it locally and the clock belongs to the fixture.
    VirtualClock& inner;
    std::vector<int64_t> all;
    std::vector<int64_t> waits;

    // How often a timer of exactly this length has been armed so far, not how many are pending.
    std::size_t armed(int64_t delayMs) const { return std::count(all.begin(), all.end(), delayMs); }
};

} // namespace

TEST_F(ApiFixture, IdempotentReadsAreRepeatedAfterTransientFailures)
{
    // Receive timeouts twice, then an answer: waits of 200 ms and 400 ms between attempts.
    RetryWaitWatch watch(clock);
    // The client was built before this line, so the test relies on it looking up the current clock
    // each time it arms a timer. Declared after the watch, this goes out of scope first, and the
    // watch is not destroyed while installed.
    ScopedClock useWatch(watch);
    // The first two answers are held for 60 s, well past the 15 s timeout. The test advances
    // 15,000 + 200 + 15,000 + 400 ms, 30.6 s in all, so neither late answer falls due while it
    // runs.
    fake.rest("GET", "/feed").replies({FakeResponse::ok().after(60'000), FakeResponse::ok().after(60'000),
                                       FakeResponse::ok({{"n", 3}})});
    PendingCall<Json> call(api->get("/feed"));
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Time moves once the attempt reached the service and armed its 15 s receive timeout.
        ASSERT_TRUE(spinUntil([&] { return count("GET", "/v1/feed") == attempt && watch.armed(15'000) == attempt; }));
        clock.advance(15'000);
        ASSERT_TRUE(spinUntil([&] { return watch.waits.size() == attempt; }));
        const int64_t wait = watch.waits.back();
        EXPECT_EQ(wait, attempt == 1 ? 200 : 400);
        // Stops one millisecond short of the wait and lets events run, so a repeat sent too early
        // would show in the count. The last millisecond then releases it.
        clock.advance(wait - 1);
        testsupport::processEvents(10);
        EXPECT_EQ(count("GET", "/v1/feed"), attempt);
        clock.advance(1);
    }
    ASSERT_TRUE(call.wait());
    EXPECT_EQ(call.value()["data"]["n"], 3);
    // The first attempt and two repeats.
    EXPECT_EQ(count("GET", "/v1/feed"), 3u);
}

// The client's scope ends while a read waits to be repeated: the read fails at once (virtual
// time stands still) with the failure it had, nothing more goes out, and a later failure is
// not repeated either.
TEST_F(ApiFixture, ClosingEndsAReadWaitingToBeRepeatedWithItsLastFailure)
{
    RetryWaitWatch watch(clock);
    ScopedClock useWatch(watch);
    fake.rest("GET", "/feed").reply(FakeResponse::status(503));
    PendingCall<Json> call(api->get("/feed"));
    ASSERT_TRUE(spinUntil([&] { return watch.waits.size() == 1; }));
    // The 503 has already arrived, but the call stays open because a repeat is still planned.
    EXPECT_FALSE(call.done());
    api->close();
    ASSERT_TRUE(call.wait());
    ASSERT_TRUE(call.error<HttpError>());
    EXPECT_EQ(call.error<HttpError>()->statusCode(), 503);
    // Moves past the 200 ms the abandoned wait would have taken, to show that no repeat was left
    // behind.
    clock.advance(1'000);
    testsupport::processEvents(10);
    EXPECT_EQ(count("GET", "/v1/feed"), 1u);

    PendingCall<Json> later(api->get("/feed"));
    ASSERT_TRUE(later.wait());
    EXPECT_TRUE(later.failed());
    // Closing does not stop new requests from going out: the later read is sent once, fails, and
    // arms no further wait.
    EXPECT_EQ(count("GET", "/v1/feed"), 2u);
    EXPECT_EQ(watch.waits.size(), 1u);
}

TEST_F(ApiFixture, StatusAndMethodDecideWhetherARequestIsRepeated)
{
    RetryWaitWatch watch(clock);
    ScopedClock useWatch(watch);
    // The expected waits of a request that is repeated until the client gives up: two waits, hence
    // three attempts.
    const std::vector<int64_t> repeated = {200, 400};
    struct Case {
        const char* name;
        std::function<Task<Json>(QString)> run;
        QByteArray method;
        FakeResponse answer;
        // The waits expected, in order; empty means that the first failure is final.
        std::vector<int64_t> waits;
        // Qt itself sends an idempotent request again when a kept-alive connection dies
        // before the answer, so the service may see more requests than the client's attempts.
        bool transportMayResend = false;
    };
    // The rows vary one thing at a time. A 503 is repeated for a plain read and for a post
    // declared idempotent, but not for an ordinary post, a put, or a read that brings its own
    // timeout. A 404 and a refusal inside the envelope are answers rather than transient failures,
    // so even a read is not sent again.
    std::vector<Case> cases = {
        {"404 read", [&](QString p) { return api->get(p); }, "GET", FakeResponse::status(404), {}},
        {"503 read", [&](QString p) { return api->get(p); }, "GET", FakeResponse::status(503), repeated},
        {"dropped read", [&](QString p) { return api->get(p); }, "GET", FakeResponse::dropConnection(), repeated,
         true},
        {"dropped post", [&](QString p) { return api->post(p, Json::object()); }, "POST",
         FakeResponse::dropConnection(), {}},
        {"refusal read", [&](QString p) { return api->get(p); }, "GET", FakeResponse::error(500, "x"), {}},
        {"503 post", [&](QString p) { return api->post(p, Json::object()); }, "POST", FakeResponse::status(503), {}},
        {"503 idempotent post", [&](QString p) { return api->postIdempotent(p, Json::object()); }, "POST",
         FakeResponse::status(503), repeated},
        {"503 read with own timeout", [&](QString p) { return api->getWithHeaders(p, {}, {}, 5'000); }, "GET",
         FakeResponse::status(503), {}},
        {"503 put", [&](QString p) { return api->put(p); }, "PUT", FakeResponse::status(503), {}},
    };
    int index = 0;
    for (auto& c : cases) {
        // A path of its own per row, so each count starts at zero without clearing the service's
        // record.
        const QString path = QStringLiteral("/v1/r%1").arg(index++);
        fake.route(c.method, path).reply(c.answer);
        watch.waits.clear();
        // route() wants the full path while the client adds /v1 itself, so the first three
        // characters are cut: "/v1/r0" is requested as "/r0".
        PendingCall<Json> pending(c.run(path.mid(3)));
        // Time moves only while the client sits in a wait it armed, and by exactly that wait,
        // so no attempt's own timers can run out meanwhile.
        for (std::size_t handled = 0;;) {
            // Ends when the call is done or has armed a wait not yet handled. If no new wait is
            // there, the call must be done and the loop stops.
            ASSERT_TRUE(spinUntil([&] { return pending.done() || watch.waits.size() > handled; })) << c.name;
            if (watch.waits.size() == handled) break;
            const int64_t wait = watch.waits[handled++];
            const std::size_t before = count(c.method, path);
            clock.advance(wait - 1);
            testsupport::processEvents(20);
            EXPECT_EQ(count(c.method, path), before) << c.name << ": repeated before its wait";
            clock.advance(1);
        }
        ASSERT_TRUE(pending.wait()) << c.name;
        // The route gives the same answer to every attempt, so repeated requests end in failure
        // too.
        EXPECT_TRUE(pending.failed()) << c.name;
        // One wait between two attempts: the waits count the client's attempts.
        EXPECT_EQ(watch.waits, c.waits) << c.name;
        // For a repeated read the waits {200, 400} mean 3 requests. The exact count is asserted
        // except where the transport may add some, and there it is a lower bound.
        if (c.transportMayResend)
            EXPECT_GE(count(c.method, path), c.waits.size() + 1) << c.name;
        else
            EXPECT_EQ(count(c.method, path), c.waits.size() + 1) << c.name;
    }
}

TEST_F(ApiFixture, NearExpiryDecidesWhetherToRefreshBeforeUse)
{
    // Builds a token of three parts in which the middle one alone is real: the claims as base64url
    // without padding. The client can judge expiry from that part, so the header and the signature
    // are mere fillers.
    auto jwt = [](const Json& claims) {
        return QStringLiteral("h.") +
               QString::fromLatin1(QByteArray::fromStdString(claims.dump())
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
               QStringLiteral(".s");
    };
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok(kNewTokens));
    struct Case {
        QString token;
        int64_t nowSeconds;
        bool refreshes;
    };
    // With iat 1000 and exp 2000 the life is 1,000 s and the switch comes when a fifth of it is
    // left: at 1799 there are 201 s left and the token is used, at 1800 there are 200 s and it is
    // refreshed. Without iat the switch is at 300 s left, hence 1699 against 1700. With an iat
    // after exp, 1600 leaves 400 s, still more than 300. A token without a readable expiry is
    // refreshed at any time.
    const std::vector<Case> cases = {
        {jwt({{"iat", 1000}, {"exp", 2000}}), 1799, false},
        {jwt({{"iat", 1000}, {"exp", 2000}}), 1800, true},
        {jwt({{"exp", 2000}}), 1699, false},
        {jwt({{"exp", 2000}}), 1700, true},
        {jwt({{"exp", 2000.9}}), 2000, true},
        {jwt({{"iat", 3000}, {"exp", 2000}}), 1600, false},   // unusable iat: the 300 s rule
        {jwt({{"sub", "u"}}), 0, true},
        // Claims no 64-bit integer holds, and a life too long to subtract, make the token unusable.
        {jwt({{"exp", 1e300}}), 0, true},
        {jwt({{"exp", 18446744073709551615u}}), 0, true},
        {jwt({{"iat", 1e300}, {"exp", 2000}}), 0, true},
        {jwt({{"iat", -9223372036854775000}, {"exp", 9223372036854775000}}), 1000, true},
        {jwt({{"iat", 0}, {"exp", 9223372036854775000}}), 1000, false},
        {"opaque-token", 0, true},
    };
    for (const auto& c : cases) {
        // A refresh in the previous row replaced both tokens, so each row stores its own again.
        runTask(store.write("access_token", c.token));
        runTask(store.write("refresh_token", "r"));
        // The clock stands 1 ms before the next full second. A check that rounded to the nearest
        // second would see 1800 in the row for 1799 and refresh too early.
        clock.setNow(c.nowSeconds * 1000 + 999);
        fake.clearRequests();
        // True in every row, since the caller ends up with a usable token whether or not it had to
        // be refreshed first.
        EXPECT_TRUE(runTask(api->ensureValidAccessToken())) << c.token.toStdString() << " @" << c.nowSeconds;
        EXPECT_EQ(count("POST", "/v1/auth/refresh"), c.refreshes ? 1u : 0u) << c.token.toStdString() << " @" << c.nowSeconds;
    }
    // An expiry of the wrong JSON type is reported as an error, unlike a number out of range,
    // which leads to a refresh.
    runTask(store.write("access_token", jwt({{"exp", "soon"}})));
    EXPECT_ANY_THROW(runTask(api->ensureValidAccessToken()));
    runTask(store.remove("access_token"));
    // A refresh token is still stored and the service would answer with new tokens, yet without an
    // access token the result is false.
    EXPECT_FALSE(runTask(api->ensureValidAccessToken()));
}

TEST_F(ApiFixture, MediaUploadSendsOnePartWithProgressAndNoRefresh)
{
    QByteArray bytes(300 * 1024, 'v');
    std::vector<std::pair<int64_t, int64_t>> progress;
    Json envelope = runTask(api->uploadMedia(bytes, "clip.mp4", "video/mp4",
                                             [&](int64_t sent, int64_t total) { progress.emplace_back(sent, total); }));
    EXPECT_EQ(envelope["data"]["url"], "/files/clip.mp4");
    EXPECT_EQ(envelope["data"]["size"], 300 * 1024);
    // The media path has no /v1 in front, unlike the paths of the other calls.
    RecordedRequest r = fake.lastRequest("POST", "/media/upload");
    EXPECT_EQ(r.headers.value("Authorization"), "Bearer old-access");
    EXPECT_EQ(r.headers.value("X-Platform"), "mobile");
    // Asserted rather than expected, because the next line dereferences the part.
    ASSERT_NE(r.part("file"), nullptr);
    EXPECT_EQ(r.part("file")->contentType, "video/mp4");
    ASSERT_FALSE(progress.empty());
    // The last report must say that everything was sent. The total itself is not pinned to the
    // 307,200 bytes of the content.
    EXPECT_EQ(progress.back().first, progress.back().second);

    // No token: no header. HTTP 401: the caller sees it, no refresh.
    runTask(store.remove("access_token"));
    // A content type with parameters is accepted.
    runTask(api->uploadMedia("x", "a.png", "image/png; q=1"));
    EXPECT_FALSE(fake.lastRequest("POST", "/media/upload").headers.contains("Authorization"));
    fake.route("POST", "/media/upload").reply(FakeResponse::body(testsupport::envelope(401, "no", nullptr), 401));
    PendingCall<Json> refused(api->uploadMedia("x", "a.png", "image/png"));
    ASSERT_TRUE(refused.wait());
    ASSERT_NE(refused.error<HttpError>(), nullptr);
    EXPECT_EQ(refused.error<HttpError>()->statusCode(), 401);
    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 0u);

    const std::size_t before = fake.requests().size();
    // A type without a slash and one with nothing after it are both rejected before anything is
    // sent, which the unchanged request count confirms.
    EXPECT_THROW(runTask(api->uploadMedia("x", "a.png", "png")), std::invalid_argument);
    EXPECT_THROW(runTask(api->uploadMediaFile("/nonexistent", "a", "image/")), std::invalid_argument);
    EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(ApiFixture, ImageUploadGoesThroughTheMainClientAndItsRefresh)
{
    fake.rest("POST", "/files/upload-url").handle([](const RecordedRequest& r) {
        // The refusal comes before the part is looked at, so the first upload ends here and the
        // repeat with the new token gets through.
        if (r.headers.value("Authorization") == "Bearer old-access") return FakeResponse::error(401, "expired");
        return FakeResponse::ok({{"url", "https://cdn/x.jpg"}, {"file", r.part("file")->contentType.toStdString()}});
    });
    fake.rest("POST", "/auth/refresh").reply(FakeResponse::ok(kNewTokens));
    Json envelope = runTask(api->uploadFile("JPEG", "me.jpg"));
    // The caller gave no content type and the four bytes are no real image, so the type cannot
    // come from the content.
    EXPECT_EQ(envelope["data"]["file"], "image/jpeg");
    auto uploads = fake.requests("POST", "/v1/files/upload-url");
    ASSERT_EQ(uploads.size(), 2u);
    // Checks the second upload, the repeat. Its body has to be complete again, with the same bytes
    // and filename, although the first attempt had already sent them.
    EXPECT_EQ(uploads[1].part("file")->bytes, "JPEG");
    EXPECT_EQ(uploads[1].part("file")->filename, "me.jpg");
}

TEST_F(ApiFixture, AnotherHostGetsNoneOfTheServicesHeadersAndItsRefusalRefreshesNothing)
{
    // Another port of the same host is another origin already, whatever it answers.
    testsupport::FakeChatService other;
    other.route("GET", "/img.png").reply(FakeResponse::status(200, "png", "image/png"));
    other.route("GET", "/refuse").reply(FakeResponse::error(401, "expired"));
    other.route("GET", "/deny").reply(FakeResponse::body(testsupport::envelope(401, "expired", nullptr), 401));
    HttpRequestOptions request = HttpRequestOptions::get(other.origin() + "/img.png");
    // A header set by the caller is dropped as well, so a token cannot reach another origin even
    // when a request names it explicitly.
    request.headers.set("Authorization", "Bearer smuggled");
    runTask(api->httpClient().send(std::move(request)));
    const RecordedRequest r = other.lastRequest("GET", "/img.png");
    for (const QByteArray name : {"Authorization", "X-Device-Id", "X-Platform"})
        EXPECT_FALSE(r.headers.contains(name)) << name.constData();

    // Code 401 in a foreign body has no special meaning: the answer is returned as the HTTP 200 it
    // is. A real HTTP 401 from there still fails with HttpError, but does not lead to a refresh.
    EXPECT_EQ(runTask(api->httpClient().send(HttpRequestOptions::get(other.origin() + "/refuse"))).status, 200);
    EXPECT_THROW(runTask(api->httpClient().send(HttpRequestOptions::get(other.origin() + "/deny"))), HttpError);
    EXPECT_EQ(count("POST", "/v1/auth/refresh"), 0u);
    EXPECT_EQ(other.requests("GET", "/refuse").size(), 1u) << "no repeat with a fresh token";
    EXPECT_EQ(authLost, 0);
}
