// The connect-code page over the fake service on virtual time: the countdown's colour and
// budget, the skewed-clock code, polls that wait for the last answer, the pairing that opens
// the chat once, and copies reported with their source.
#include "app/features/agents_cloud/presentation/pairing/connect_agent_page.h"
#include "app/features/agents_cloud/presentation/pairing/pairing_timing.h"

#include "app/core/shell/agent_pairing_port.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/features/agents_cloud/logic/connector_catalog_provider.h"
#include "tests/app/features/contacts/logic/friends_agents_fixture.h"

#include <QLabel>

#include <functional>

using testsupport::FakeResponse;
using testsupport::RecordedRequest;

namespace {

// Covers the life of a connect code, from fetching it and counting it down to polling for its
// pairing and handing over to the chat. The timing functions are checked on their own with plain
// numbers, and the page is then run on virtual time against the fake service. The stub here keeps
// copied texts in memory, while hand-offs go through the pairing port into a list. Answers arrive
// in real time although the page's timers are virtual, so the fixture's waiting helpers decide
// when a result may be checked.
struct PairingClipboardStub : ClipboardPort {
    bool trySet(const QString& text) override
    {
        texts << text;
        return true;
    }
    QStringList texts;
};

// Holds the arguments of one hand-off, so tests can check them by name.
struct PairingHandoffCall {
    QString name;
    QString userId;
    int popCount = 0;
    QString conversationId;
};

// Replaces the stores, the service address, the session user and the pairing port, so a page runs
// without the rest of the app. The desktop gate is left unset, since these tests open the connect
// page directly.
class ConnectAgentPageTest : public FriendsAgentsFixture {
protected:
    ConnectAgentPageTest()
    {
        AgentPairingPort port;
        port.finishAndOpenChat = [this](QWidget*, QString name, QString userId, int popCount, QString conversationId) {
            handoffs.push_back({name, userId, popCount, conversationId});
        };
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
            friendsSessionUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))),
            agentPairingPortProvider.overrideWithValue(port),
        });
    }
    // Returns once the first code request has ended either way. It does not tell which, so a test
    // that needs a code or an error has to check for it.
    std::unique_ptr<ConnectAgentPage> open(std::optional<AgentConnector> connector = std::nullopt, bool diy = false)
    {
        auto page = std::make_unique<ConnectAgentPage>(*scope, std::move(connector), diy);
        testsupport::spinUntil([&] { return page->code() || page->error(); });
        return page;
    }
    // Moves virtual time on one second at a time, letting answers land in between: until
    // `settled` holds when given, else for a moment.
    void advanceSeconds(int seconds, const std::function<bool()>& settled = {})
    {
        for (int i = 0; i < seconds; ++i) {
            // One second per step lets each timer tick see the outcome of the ticks before it,
            // which a single jump would skip.
            clock.advance(1'000);
            // Loopback answers land in real time.
            if (settled) ASSERT_TRUE(testsupport::spinUntil(settled));
            else testsupport::spinUntil([] { return false; }, 25);
        }
        if (!settled) testsupport::spinUntil([] { return false; }, 30);
    }
    // The fake service keeps its requests for the whole test, so this is a running total and not
    // the count for one page.
    std::size_t codeRequests() const { return fake.requests("POST", "/v1/agents/connect-codes").size(); }
    std::size_t polls(const QString& code) const { return fake.requests("GET", "/v1/agents/connect-codes/" + code).size(); }
    static AgentConnector connector()
    {
        AgentConnector c;
        c.id = "openclaw-official";
        c.owner = "halvorn-ai";
        c.repo = "halvorn-plugin-openclaw";
        c.official = true;
        // The placeholder in braces is replaced by the connect code when the command is copied.
        c.installCommand = "npx install-plugin --code {code}";
        c.agentName = "OpenClaw";
        c.summary = "Bring it in.";
        return c;
    }

    std::vector<PairingHandoffCall> handoffs;
    PairingClipboardStub clipboard;
    // Declared after the stub, so it is destroyed first and the stub outlives its use as the
    // clipboard.
    ScopedClipboardPort useClipboard{clipboard};
};

TEST(PairingTimingTest, TheCountdownTurnsRedAtThirtyWholeSecondsAndThePieFillsToTheBudget)
{
    struct Case {
        int64_t remainingMs;
        bool danger;
        int64_t seconds;
    };
    // The colour follows the whole seconds shown, not the milliseconds: 30,999 ms is cut to 30 and
    // already red, while 31,000 ms is not. Negative time counts as 0.
    for (const Case& c : {Case{60'000, false, 60}, Case{31'000, false, 31}, Case{30'999, true, 30}, Case{30'000, true, 30},
                          Case{1'000, true, 1}, Case{0, true, 0}, Case{-500, true, 0}}) {
        EXPECT_EQ(pairingCountdownIsDanger(c.remainingMs), c.danger) << c.remainingMs;
        EXPECT_EQ(pairingCountdownSeconds(c.remainingMs), c.seconds) << c.remainingMs;
    }
    // 3,600,000 ms is twice the fallback, so the fraction would be 2 without the upper bound. The
    // last check below covers the lower bound, where -1 gives 0.
    EXPECT_DOUBLE_EQ(pairingPieFraction(3'600'000, kConnectCodeFallbackMs), 1.0) << "a longer expiry shows a full pie";
    EXPECT_DOUBLE_EQ(pairingPieFraction(900'000, kConnectCodeFallbackMs), 0.5);
    EXPECT_DOUBLE_EQ(pairingPieFraction(450'000, kAgentImageBudgetMs), 0.5);
    EXPECT_DOUBLE_EQ(pairingPieFraction(-1, kAgentImageBudgetMs), 0.0);
}

TEST(PairingTimingTest, ACodeAlreadyExpiredOnArrivalCountsDownFromTheFallback)
{
    // A whole number of seconds, so dividing by 1000 and multiplying back loses nothing and the
    // expected values are exact.
    const int64_t now = 1'700'000'000'000;
    const int64_t fallback = now + kConnectCodeFallbackMs;
    struct Case {
        Json value;
        int64_t expected;
    };
    // The service gives seconds, as a number or as digits in a string: now / 1000 + 600 becomes
    // now + 600,000 ms. A missing value, a word, a past time and the present moment itself all
    // give the fallback.
    for (const Case& c : {Case{Json(now / 1000 + 600), now + 600'000}, Case{Json(std::to_string(now / 1000 + 60)), now + 60'000},
                          Case{Json(nullptr), fallback}, Case{Json("soon"), fallback},
                          Case{Json(now / 1000 - 120), fallback}, Case{Json(now / 1000), fallback}})
        EXPECT_EQ(connectCodeExpiryMs(c.value, now), c.expected) << c.value.dump();
}

TEST_F(ConnectAgentPageTest, ASkewedClocksExpiredCodeIsKeptAndCountsDownInsteadOfRefetching)
{
    // An hour in the past, as the code would look to a device whose clock runs ahead.
    const int64_t past = clock.nowMs() / 1000 - 3'600;
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-SKEW"}, {"expires_at", past}}));
    fake.rest("GET", "/agents/connect-codes/HC-SKEW").reply(FakeResponse::ok({{"status", "pending"}}));
    auto page = open();
    ASSERT_EQ(page->code(), "HC-SKEW");
    advanceSeconds(5);
    EXPECT_EQ(codeRequests(), 1u) << "no new code every second";
    EXPECT_EQ(page->code(), "HC-SKEW");
    // The fallback is 1,800 seconds, and five have passed.
    EXPECT_EQ(pairingCountdownSeconds(page->remainingMs()), 1'795);
    EXPECT_FALSE(page->countdownDanger());
}

TEST_F(ConnectAgentPageTest, TheCountdownReachingZeroFetchesANewCodeWithoutAsking)
{
    // 32 seconds ahead, so one step leaves 31 and the second step reaches the red range at 30.
    const int64_t soon = clock.nowMs() / 1000 + 32;
    // The second code has no expiry and gets the long fallback, so it does not run out within the
    // test and cause a third request.
    fake.rest("POST", "/agents/connect-codes")
        .replies({FakeResponse::ok({{"code", "HC-A"}, {"expires_at", soon}}), FakeResponse::ok({{"code", "HC-B"}})});
    fake.rest("GET", "/agents/connect-codes/*").reply(FakeResponse::ok({{"status", "pending"}}));
    auto page = open();
    advanceSeconds(1);
    EXPECT_FALSE(page->countdownDanger()) << "31 s left";
    advanceSeconds(1);
    EXPECT_TRUE(page->countdownDanger()) << "30 s left";
    EXPECT_EQ(page->findChild<QLabel*>("connect-countdown")->text(), "Expires in 30s");
    // 33 seconds in total, just past the expiry at 32, which leaves room for the new code to be
    // requested.
    advanceSeconds(31);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->code() == "HC-B"; }));
    EXPECT_EQ(codeRequests(), 2u);
    // A replacement fetched because the time ran out sends an empty body.
    EXPECT_EQ(fake.requests("POST", "/v1/agents/connect-codes").back().body, "") << "not forced";
}

TEST_F(ConnectAgentPageTest, PollsEveryThreeSecondsAndTheNextOnlyAfterTheLastAnswered)
{
    struct Case {
        int64_t latencyMs;
        std::vector<std::size_t> pollsAfterEachThreeSeconds;
    };
    // The ticks stay on a three-second grid and one is skipped while a request is out. With 4 s of
    // latency the poll at 3 s is answered at 7 s, so the tick at 6 s is skipped and the one at 9 s
    // polls again, giving 1, 1, 2, 2. With 7 s the answer comes at 10 s and the next poll is at 12
    // s.
    for (const Case& c : {Case{0, {1, 2, 3, 4}}, Case{4'000, {1, 1, 2, 2}}, Case{7'000, {1, 1, 1, 2}}}) {
        // A code of its own for each case keeps the poll counts apart, since the recorded requests
        // are not cleared.
        const QString code = "HC-P" + QString::number(c.latencyMs);
        fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", code.toStdString()}}));
        // Starts at minus the latency so that the sum in the settled condition is 0. Until the
        // first request reaches the handler, a poll that is out then counts as unsettled and is
        // waited for. The value is shared because the handler stays with the fake service after
        // this pass of the loop.
        auto lastPollAt = std::make_shared<int64_t>(-c.latencyMs);
        fake.rest("GET", "/agents/connect-codes/" + code).handle([this, lastPollAt, c](const RecordedRequest&) {
            *lastPollAt = clock.nowMs();
            return FakeResponse::ok({{"status", "pending"}}).after(c.latencyMs);
        });
        auto page = open();
        // A wall-time pause per second let a late answer miss its second under load: each
        // second waits until no request is out, or the one out is answered only later.
        const auto settled = [&] { return !page->polling() || clock.nowMs() < *lastPollAt + c.latencyMs; };
        for (std::size_t step = 0; step < c.pollsAfterEachThreeSeconds.size(); ++step) {
            advanceSeconds(3, settled);
            EXPECT_EQ(polls(code), c.pollsAfterEachThreeSeconds[step]) << "latency " << c.latencyMs << ", step " << step;
        }
        // The slow service still owes an answer: let it land, with no page left to poll again.
        page.reset();
        // Eight seconds outlast the longest latency of 7 s, so no late answer reaches into the
        // next case.
        advanceSeconds(8);
    }
}

TEST_F(ConnectAgentPageTest, APairingOpensTheAgentsChatOnceAfterTheDelayOrTheButton)
{
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-OK"}}));
    // Polls at 3 and 6 seconds use these two answers, so the page is paired after six seconds.
    fake.rest("GET", "/agents/connect-codes/HC-OK")
        .replies({FakeResponse::ok({{"status", "pending"}}),
                  FakeResponse::ok({{"status", "paired"}, {"agent_id", "agt_7"}, {"conversation_id", "c_7"}})});
    // The pairing answer has no name or user id, so both come from this lookup.
    fake.rest("GET", "/agents/agt_7").reply(FakeResponse::ok({{"agent", {{"id", "agt_7"}, {"user_id", "u_7"}, {"nickname", "Scout"}}}}));
    auto page = open();
    advanceSeconds(6);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->connected(); }));
    EXPECT_EQ(page->agentName(), "Scout");
    EXPECT_EQ(page->agentUserId(), "u_7");
    EXPECT_EQ(page->conversationId(), "c_7") << "the answer's conversation, no lookup";
    EXPECT_TRUE(handoffs.empty());
    // One millisecond short of the 1,200 ms delay nothing may happen, and the next millisecond
    // hands over.
    clock.advance(1'199);
    testsupport::processEvents(5);
    EXPECT_TRUE(handoffs.empty());
    clock.advance(1);
    testsupport::processEvents(5);
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0].name, "Scout");
    EXPECT_EQ(handoffs[0].popCount, 2) << "the connect page and the create page below it";
    EXPECT_EQ(handoffs[0].conversationId, "c_7");
    // The button after the automatic hand-off must not open the chat a second time.
    page->openChatNow();
    advanceSeconds(10);
    EXPECT_EQ(handoffs.size(), 1u) << "once";
    EXPECT_EQ(polls("HC-OK"), 2u) << "polling stopped";
}

TEST_F(ConnectAgentPageTest, APairingWithoutAnAgentIdOpensTheListWithTheNameAgent)
{
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-NA"}}));
    // The status "connected" counts as a pairing just as "paired" does. Without an agent id there
    // is nothing to look up, so no agent route is stubbed.
    fake.rest("GET", "/agents/connect-codes/HC-NA").reply(FakeResponse::ok({{"status", "connected"}}));
    auto page = open();
    advanceSeconds(3);
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->connected(); }));
    // Called before the delay has passed, so the hand-off checked next comes from the button and
    // not from the timer.
    page->openChatNow();
    ASSERT_EQ(handoffs.size(), 1u);
    EXPECT_EQ(handoffs[0].name, "Agent");
    EXPECT_EQ(handoffs[0].userId, "");
    EXPECT_EQ(handoffs[0].conversationId, "");
}

TEST_F(ConnectAgentPageTest, CopiesAreReportedAsCodeOrCommandAndShowTheWaitingRow)
{
    fake.rest("POST", "/agents/connect-codes").reply(FakeResponse::ok({{"code", "HC-C"}}));
    fake.rest("GET", "/agents/connect-codes/HC-C").reply(FakeResponse::ok({{"status", "pending"}}));
    fake.rest("POST", "/client-events").reply(FakeResponse::ok());
    struct Case {
        std::optional<AgentConnector> connector;
        bool diy;
        QString copied;
        std::string source;
    };
    // The source follows what was copied: the bare code is reported as "code", while an install
    // command or the protocol text with the code filled in is reported as "command".
    for (const Case& c : {Case{std::nullopt, false, "HC-C", "code"},
                          Case{connector(), false, "npx install-plugin --code HC-C", "command"},
                          Case{std::nullopt, true, protocolDiyCommandWithCode(QStringLiteral("HC-C")), "command"}}) {
        clipboard.texts.clear();
        // Reports add up over the three cases, so each case waits for exactly one more than it
        // started with.
        const std::size_t reports = fake.requests("POST", "/v1/client-events").size();
        auto page = open(c.connector, c.diy);
        EXPECT_EQ(page->findChild<QLabel*>("connect-waiting"), nullptr);
        page->copyFromButton();
        ASSERT_TRUE(testsupport::spinUntil([&] { return page->copied(); }));
        EXPECT_EQ(clipboard.texts, QStringList{c.copied});
        EXPECT_TRUE(page->acknowledged());
        ASSERT_TRUE(testsupport::spinUntil([&] { return page->findChild<QLabel*>("connect-waiting") != nullptr; }));
        ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("POST", "/v1/client-events").size() == reports + 1; }));
        const Json body = Json::parse(fake.requests("POST", "/v1/client-events").back().body.toStdString());
        EXPECT_EQ(body["event"], "connect_code_copied");
        EXPECT_EQ(body["properties"]["code"], "HC-C");
        // The event names the code itself in each case, and the source alone shows that a whole
        // command was copied.
        EXPECT_EQ(body["properties"]["source"], c.source);
        // The acknowledgement is temporary and must be gone after 1,230 ms, while the page stays
        // open.
        clock.advance(1'230);
        testsupport::processEvents(5);
        EXPECT_FALSE(page->acknowledged());
    }
}

TEST_F(ConnectAgentPageTest, AFailedOrEmptyCodeShowsTheErrorAndRetryAsksAgain)
{
    // The first answer is a success by status but has an empty code, which the page must treat as
    // a failure and not show.
    fake.rest("POST", "/agents/connect-codes")
        .replies({FakeResponse::ok({{"code", ""}}), FakeResponse::ok({{"code", "HC-R"}})});
    fake.rest("GET", "/agents/connect-codes/HC-R").reply(FakeResponse::ok({{"status", "pending"}}));
    auto page = open();
    ASSERT_TRUE(page->error());
    EXPECT_TRUE(page->error()->startsWith("Couldn't get connect code: ")) << page->error()->toStdString();
    EXPECT_NE(page->findChild<QLabel*>("connect-error"), nullptr);
    page->retry();
    ASSERT_TRUE(testsupport::spinUntil([&] { return page->code() == "HC-R"; }));
    // A new code clears the earlier error, so the two are not set together.
    EXPECT_FALSE(page->error());
}

} // namespace
