// The QR sign-in run against the fake service: phases, failed polls, superseded runs and the
// redeemed result handed on.
#include "app/core/crash_reports/crash_reporting.h"
#include "app/core/network/api_exception.h"
#include "app/features/auth/logic/qr_login_controller.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/features/auth/auth_scope_fixture.h"
#include "platform/async/completer.h"
#include "tests/support/crash_ingest.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using testsupport::AuthScopeFixture;
using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::spinUntil;

namespace {

// Drives QrLoginController through whole sign-in runs: a session is created, its status polled,
// and a confirmed one redeemed, with the redeemed JSON passed to a callback. The fixture records
// the results, phases and failure reports that the controller's callbacks deliver, and PendingCall
// holds each run while the test goes on. Pauses and time-outs run on the fixture's clock, so a
// test waits until the expected timer is armed and then advances the time itself. The later tests
// cover malformed polls, a restarted run, a stop during redeem and a poll that never answers.
Json session(const std::string& content = "halvorn://qr-login?id=q1")
{
    return Json{{"qr_id", "q1"}, {"poll_token", "pt"}, {"qr_content", content}, {"expires_in_seconds", 120}};
}

Json status(const char* s)
{
    return Json{{"status", s}};
}

Json scanned(const char* nickname)
{
    return Json{{"status", "scanned"}, {"user", {{"nickname", nickname}, {"avatar_url", "/a.png"}}}};
}

class QrLoginControllerTest : public AuthScopeFixture {
protected:
    // The callbacks capture the fixture, so they must not be called once it is gone. Each
    // controller made here adds to the same vectors and counter, which are not cleared between
    // controllers of one test.
    std::shared_ptr<QrLoginController> make()
    {
        auto c = std::make_shared<QrLoginController>(
            scope().read(qrLoginApiProvider),
            [this](Json result) -> Task<void> {
                results.push_back(result);
                // Thrown after the result is recorded, so a failed adoption still counts in
                // results.
                if (failAdoption) throw std::runtime_error("adoption failed");
                co_return;
            },
            "1.2.3", [this](const std::exception_ptr&) { ++reports; });
        c->setListener([this](const QrLoginState& s) { phases.push_back(s.phase); });
        return c;
    }
    // Waits for the run's next pause of ms and lets it pass.
    bool passPause(PendingCall<void>& run, int64_t ms)
    {
        // Waiting for a timer due exactly ms from now proves that the run has reached that pause,
        // and not another one of a different length. A finished run ends the wait too, and the
        // clock then stays where it is.
        const bool paused = spinUntil([&] { return run.done() || clock.nextDueMs() == clock.nowMs() + ms; });
        if (!run.done()) clock.advance(ms);
        return paused;
    }

    std::vector<Json> results;
    std::vector<QrLoginPhase> phases;
    // Calls of the reporter passed to the controller, not the number of failed polls.
    int reports = 0;
    bool failAdoption = false;
};

TEST_F(QrLoginControllerTest, ScanConfirmRedeemHandsTheResultOn)
{
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session()));
    // Five answers in order. The second "scanned" has no user and the following "pending" steps
    // back, to show that neither wipes the nickname and picture.
    fake.rest("GET", "/auth/qr/sessions/q1")
        .replies({FakeResponse::ok(status("pending")), FakeResponse::ok(scanned("Ben")), FakeResponse::ok(status("scanned")),
                  FakeResponse::ok(status("pending")), FakeResponse::ok(status("confirmed"))});
    fake.rest("POST", "/auth/qr/sessions/q1/redeem").reply(FakeResponse::ok(signInResult("u7")));
    auto c = make();
    PendingCall<void> run(c->start());
    // Five polls have four pauses between them; after "confirmed" the run goes on to redeem
    // without another.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(passPause(run, QrLoginController::kBetweenAnswersMs));
    ASSERT_TRUE(run.wait());
    // The listener also hears states whose phase did not change. The first waiting comes from the
    // created session and the second from the "pending" poll; then follow the two scans, the step
    // back to waiting, and signingIn for "confirmed". A successful redeem adds no phase of its
    // own.
    EXPECT_EQ(phases, (std::vector<QrLoginPhase>{QrLoginPhase::loading, QrLoginPhase::waiting, QrLoginPhase::waiting,
                                                 QrLoginPhase::scanned, QrLoginPhase::scanned, QrLoginPhase::waiting,
                                                 QrLoginPhase::signingIn}));
    EXPECT_EQ(c->state().nickname, "Ben") << "kept through a scanned answer without user and back to waiting";
    EXPECT_EQ(c->state().avatarUrl, "/a.png");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["user"]["id"], "u7");
    // Answers are registered without the /v1 prefix, but requests are recorded with it.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/qr/sessions").json(), (Json{{"platform", "windows"}, {"app_version", "1.2.3"}}));
    const auto poll = fake.lastRequest("GET", "/v1/auth/qr/sessions/q1");
    // The token comes from the created session, and the redeem request below has to carry it as
    // well.
    EXPECT_EQ(poll.headers.value("X-QR-Poll-Token"), "pt");
    EXPECT_EQ(poll.queryValue("wait"), "1");
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/qr/sessions/q1/redeem").headers.value("X-QR-Poll-Token"), "pt");
}

TEST_F(QrLoginControllerTest, FinalAnswersAndFailures)
{
    struct Case {
        const char* name;
        Json create;
        // Unset when the run should end before this request; no answer is then registered for it.
        std::optional<FakeResponse> statusAnswer;
        std::optional<FakeResponse> redeemAnswer;
        QrLoginPhase phase;
        QString text; // qrLoginErrorCopy for failed
    };
    const AppLocalizations& l = appL10n();
    // An empty qr_content fails the run before any poll. The "confirmed" cases go on to redeem,
    // where the error code picks the text. Expiry therefore ends in two ways: as the expired phase
    // when a poll says so, and as failed with the expired text when redeem answers 27002.
    const std::vector<Case> cases{
        {"rejected", session(), FakeResponse::ok(status("rejected")), std::nullopt, QrLoginPhase::rejected, {}},
        {"expired", session(), FakeResponse::ok(status("expired")), std::nullopt, QrLoginPhase::expired, {}},
        {"consumed reads as expired", session(), FakeResponse::ok(status("consumed")), std::nullopt, QrLoginPhase::expired, {}},
        {"no content", session(""), std::nullopt, std::nullopt, QrLoginPhase::failed, l.qrLoginErrorGeneric()},
        {"used", session(), FakeResponse::ok(status("confirmed")), FakeResponse::error(27003, "used"), QrLoginPhase::failed,
         l.qrLoginErrorUsed()},
        {"other account", session(), FakeResponse::ok(status("confirmed")), FakeResponse::error(27005, "other"),
         QrLoginPhase::failed, l.qrLoginErrorOtherAccount()},
        {"redeem expired", session(), FakeResponse::ok(status("confirmed")), FakeResponse::error(27002, "gone"),
         QrLoginPhase::failed, l.qrLoginErrorExpired()},
    };
    for (const Case& c : cases) {
        fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(c.create));
        if (c.statusAnswer) fake.rest("GET", "/auth/qr/sessions/q1").reply(*c.statusAnswer);
        if (c.redeemAnswer) fake.rest("POST", "/auth/qr/sessions/q1/redeem").reply(*c.redeemAnswer);
        // A new controller for each case, so no phase or error is carried over from the one
        // before.
        auto controller = make();
        PendingCall<void> run(controller->start());
        ASSERT_TRUE(run.wait()) << c.name;
        EXPECT_EQ(controller->state().phase, c.phase) << c.name;
        if (c.phase == QrLoginPhase::failed) {
            EXPECT_EQ(qrLoginErrorCopy(l, controller->state().error), c.text) << c.name;
        }
        controller->dispose();
    }
}

TEST_F(QrLoginControllerTest, CreateFailureAndMissingLifetime)
{
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::error(27004, "nope"));
    auto c = make();
    PendingCall<void> failed(c->start());
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(c->state().phase, QrLoginPhase::failed);
    EXPECT_EQ(qrLoginErrorCopy(appL10n(), c->state().error), appL10n().qrLoginErrorGeneric()) << "27004 has no text of its own";

    Json noLifetime = session();
    // A session without a lifetime is still usable: it reads as 0 seconds and the run goes on to
    // poll.
    noLifetime.erase("expires_in_seconds");
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(noLifetime));
    fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok(status("rejected")));
    // The same controller is started again, so a failed run must not block the next one.
    PendingCall<void> run(c->start());
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(c->state().expiresInSeconds, 0);
}

TEST_F(QrLoginControllerTest, MalformedStatusIsAFailedPollReportedOnceRetriedAfterTwoSeconds)
{
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session()));
    // Three ways to be malformed: a user that is text, a status that is a number, and a user that
    // is a number. The valid "rejected" then ends the run, which shows that polling survived all
    // three.
    fake.rest("GET", "/auth/qr/sessions/q1")
        .replies({FakeResponse::ok({{"status", "scanned"}, {"user", "Ben"}}), FakeResponse::ok({{"status", 3}}),
                  FakeResponse::ok({{"status", "scanned"}, {"user", 7}}), FakeResponse::ok(status("rejected"))});
    auto c = make();
    PendingCall<void> run(c->start());
    for (size_t polls = 1; polls <= 3; ++polls) {
        // Once this timer is armed, the failed answer has been handled. Advancing earlier could
        // move the clock before the retry pause has begun, and the 2 s would be measured from the
        // wrong moment.
        ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + QrLoginController::kAfterFailureMs; }));
        EXPECT_EQ(fake.requests("GET", "/v1/auth/qr/sessions/q1").size(), polls);
        EXPECT_EQ(c->state().phase, QrLoginPhase::waiting) << "a failed poll leaves the phase";
        // 1,999 ms and then 1 ms make the full 2,000, which pins the retry to the exact
        // millisecond.
        clock.advance(1'999);
        EXPECT_EQ(fake.requests("GET", "/v1/auth/qr/sessions/q1").size(), polls) << "not before 2 s";
        clock.advance(1);
    }
    ASSERT_TRUE(run.wait());
    EXPECT_EQ(reports, 1) << "once per run";
    EXPECT_EQ(c->state().phase, QrLoginPhase::rejected);
}

TEST_F(QrLoginControllerTest, TheSignInPageReportsAFailedPollAsAHandledFailure)
{
    testsupport::CrashIngest ingest;
    testsupport::TempDir data;
    // Ends any reporting already running in this process, so that the next call starts it with
    // this test's ingest and directory.
    stopCrashReporting();
    ASSERT_TRUE(initSentry({.dsn = ingest.dsn(), .release = "halvorn@1.2.3+4", .dataDir = data.path()}));
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session()));
    fake.rest("GET", "/auth/qr/sessions/q1").replies({FakeResponse::ok({{"status", 3}}), FakeResponse::ok(status("rejected"))});
    // The page's controller: no reporter of its own.
    auto c = std::make_shared<QrLoginController>(scope().read(qrLoginApiProvider), [](Json) -> Task<void> { co_return; },
                                                 "1.2.3");
    PendingCall<void> run(c->start());
    ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + QrLoginController::kAfterFailureMs; }));
    clock.advance(QrLoginController::kAfterFailureMs);
    ASSERT_TRUE(run.wait());
    // The event reaches the ingest separately from the run, so the end of the run does not mean
    // that it has arrived.
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 1; }));
    EXPECT_EQ(ingest.events[0]["message"]["formatted"], "qr_login: status_poll_failed");
    EXPECT_EQ(ingest.events[0]["tags"]["handled_failure"], "qr_login");
    EXPECT_TRUE(ingest.events[0]["contexts"]["error"]["value"].is_string());
    // Reporting has to end while ingest and data still exist, since both are destroyed when the
    // test returns.
    stopCrashReporting();
}

TEST_F(QrLoginControllerTest, RefreshDropsTheLateAnswerOfTheOldPoll)
{
    fake.rest("POST", "/auth/qr/sessions").replies({FakeResponse::ok(session("old")), FakeResponse::ok(session("new"))});
    auto held = std::make_shared<Completer<void>>();
    int polls = 0;
    fake.rest("GET", "/auth/qr/sessions/q1").handleAsync([held, &polls](testsupport::RecordedRequest) -> Task<FakeResponse> {
        // The first poll is held open and would say "rejected"; later ones say "expired" at once.
        // The two different endings show which run set the phase.
        if (++polls == 1) {
            co_await held->future();
            co_return FakeResponse::ok(status("rejected"));
        }
        co_return FakeResponse::ok(status("expired"));
    });
    auto c = make();
    PendingCall<void> first(c->start());
    ASSERT_TRUE(spinUntil([&] { return polls == 1; }));
    // Starting again while the first poll is still open replaces that run, without a call to
    // stop().
    PendingCall<void> second(c->start());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(c->state().phase, QrLoginPhase::expired);
    EXPECT_EQ(c->state().qrContent, "new");
    // Released only after the new run has ended, so the old "rejected" is the last answer to
    // arrive. If it were applied, the phase would change from expired to rejected.
    held->complete();
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(c->state().phase, QrLoginPhase::expired) << "the old run's answer is dropped";
}

TEST_F(QrLoginControllerTest, StoppedDuringRedeemLeavesTheState)
{
    failAdoption = true;
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session()));
    fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok(status("confirmed")));
    fake.rest("POST", "/auth/qr/sessions/q1/redeem").reply(FakeResponse::ok(signInResult()));
    auto c = make();
    // This replaces the listener that make() set. It holds the controller that in turn holds it, a
    // cycle that would keep both alive, which is why the listener is cleared at the end.
    c->setListener([c, this](const QrLoginState& s) {
        phases.push_back(s.phase);
        // Stops the run from inside its own notification, before the redeem answer is in.
        if (s.phase == QrLoginPhase::signingIn) c->stop();
    });
    PendingCall<void> run(c->start());
    ASSERT_TRUE(run.wait());
    // A stop does not discard a redeemed session: the result is still handed on. The adoption then
    // throws, and because the run was stopped, that error does not turn the phase into failed.
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(c->state().phase, QrLoginPhase::signingIn);
    c->setListener(nullptr);
}

} // namespace

namespace {

TEST_F(QrLoginControllerTest, AStatusPollWithoutAnswerFailsAfterThirtySeconds)
{
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session()));
    auto never = std::make_shared<Completer<void>>();
    fake.rest("GET", "/auth/qr/sessions/q1").handleAsync([never](testsupport::RecordedRequest) -> Task<FakeResponse> {
        co_await never->future();
        co_return FakeResponse::ok(status("rejected"));
    });
    auto c = make();
    PendingCall<void> run(c->start());
    ASSERT_TRUE(spinUntil([&] { return fake.requests("GET", "/v1/auth/qr/sessions/q1").size() == 1; }));
    // The service can see the request before the client hears it went out; until then only the
    // connect timer runs, and advancing past it would fail the poll early.
    ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + QrLoginApi::kStatusReceiveTimeoutMs; }));
    // One millisecond short of the limit must not fail the poll; the next one must.
    clock.advance(QrLoginApi::kStatusReceiveTimeoutMs - 1);
    EXPECT_EQ(reports, 0);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return reports == 1; })) << "a time-out counts as a failed poll";
    EXPECT_EQ(c->state().phase, QrLoginPhase::waiting);
    // Disposed first, so that the late answer released below meets a controller that is already
    // finished.
    c->dispose();
    // Lets the waiting handler run to its end instead of leaving it suspended.
    never->complete();
}

} // namespace
