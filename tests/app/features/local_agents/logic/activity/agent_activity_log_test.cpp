/*
 * Checks the log of commands that agents run. A turn reports a host's activities, and the log
 * files each one under the turn key and the host's id, as in "t0/a". A run closes by a completion
 * report, by the end of its turn, or by a periodic sweep that asks whether its process still
 * lives. Most tests drive time with a virtual clock and then call processEvents() so that pending
 * work can finish. The last ones use a real child process, the providers and a Claude Code host.
 */
#include "app/features/local_agents/logic/activity/agent_activity_provider.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "platform/prefs/preference_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"
#include "tests/support/run_task.h"

#include <QProcess>

#include <gtest/gtest.h>

using testsupport::processEvents;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// By default the run has a command but no process id. Giving a pid is what brings it under the
// sweep.
HostActivity started(const QString& id, std::optional<QString> command = QString("make"), std::optional<QString> pid = {})
{
    return HostActivity{id, HostActivityPhase::started, std::move(command), std::move(pid), QString("/w"), QString("Bash"), {}};
}

// Carries only the id and the error flag, so the log has to find the run by its id and keep the
// command, folder and kind from the start.
HostActivity completed(const QString& id, std::optional<bool> isError = {})
{
    return HostActivity{id, HostActivityPhase::completed, {}, {}, {}, {}, isError};
}

QStringList idsOf(const QList<AgentCommandRun>& runs)
{
    QStringList ids;
    for (const AgentCommandRun& r : runs) ids.append(r.id);
    return ids;
}

// The log's liveness check is scripted: a process lives while its id is in alivePids, and probes
// counts the questions asked. The check captures the fixture and the log holds the clock's
// address, so clock, alivePids and probes are declared before log and outlive the fixture's hold
// on it.
class AgentActivityLogTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock use{clock};
    QSet<QString> alivePids;
    int probes = 0;
    std::shared_ptr<AgentActivityLog> log = std::make_shared<AgentActivityLog>(
        [this](QString pid) -> Task<bool> {
            ++probes;
            co_return alivePids.contains(pid);
        },
        &clock);

    // Points into the log's own list, so a pointer is good only until the log changes; tests look
    // the run up again after each step. An unknown id gives nullptr.
    const AgentCommandRun* run(const QString& id) const
    {
        for (const AgentCommandRun& r : log->state())
            if (r.id == id) return &r;
        return nullptr;
    }
};

TEST_F(AgentActivityLogTest, RecordsStartsAndEndsUnderTheTurnKey)
{
    const AgentActivityTurn turn = log->beginTurn("agent-1", "claudecode");
    EXPECT_EQ(turn.turnKey(), QString("t0"));
    turn.report(started("a", std::nullopt));
    // An empty command counts the same as a missing one.
    turn.report(started("a", QString("")));
    EXPECT_TRUE(log->state().isEmpty()) << "a start without a command is no run";

    const QDateTime t0 = clock.now();
    turn.report(started("a"));
    clock.advance(4000);
    turn.report(completed("a", true));
    // A completion whose start was never seen adds no run.
    turn.report(completed("unknown"));
    ASSERT_EQ(log->state().size(), 1);
    const AgentCommandRun& r = log->state()[0];
    EXPECT_EQ(r, (AgentCommandRun{"t0/a", "agent-1", "claudecode", "make", {}, QString("/w"), QString("Bash"), t0,
                                  t0.addMSecs(4000), AgentCommandState::finished, true}));
    // Keys count up per log, even when agent and host are the same, so equal host ids in two turns
    // stay apart.
    EXPECT_EQ(log->beginTurn("agent-1", "claudecode").turnKey(), QString("t1"));
}

TEST_F(AgentActivityLogTest, TheCapDropsRunsThatAreNotRunningFirst)
{
    const AgentActivityTurn turn = log->beginTurn("a", "h");
    // These starts fill the log to its limit of 200. Runs 5 and 9 then end, and the start of "200"
    // makes 201, so one run must go: 5, the oldest that is not running.
    for (int i = 0; i < 200; ++i) turn.report(started(QString::number(i)));
    turn.report(completed("5"));
    turn.report(completed("9"));
    turn.report(started("200"));
    EXPECT_EQ(log->state().size(), 200);
    EXPECT_FALSE(run("t0/5"));
    EXPECT_TRUE(run("t0/9")) << "one dropped run is enough";
    // Run 0 is older than 5 but still running, so it was spared.
    EXPECT_EQ(log->state().first().id, QString("t0/0"));

    QList<AgentCommandRun> allRunning;
    for (int i = 0; i < 201; ++i)
        allRunning.append(AgentCommandRun{QString::number(i), "a", "h", "c", {}, {}, {}, clock.now(), {}, AgentCommandState::running, {}});
    // With nothing but running runs there is no better choice, so the oldest goes: 201 - 200 = 1
    // is dropped, and "1" becomes the first.
    const QList<AgentCommandRun> capped = cappedActivityRuns(allRunning);
    EXPECT_EQ(capped.size(), 200);
    EXPECT_EQ(capped.first().id, QString("1"));
    EXPECT_EQ(capped.last().id, QString("200"));
}

TEST_F(AgentActivityLogTest, EndingATurnMarksItsRunsWithoutAPidUnverified)
{
    const AgentActivityTurn t0 = log->beginTurn("a", "h");
    const AgentActivityTurn t1 = log->beginTurn("a", "h");
    // Turns t2 to t9 only use up keys to reach "t10". Its text begins with "t1", so ending t1 must
    // not touch t10's runs, which a plain match on the start of the id would do.
    for (int i = 2; i < 10; ++i) log->beginTurn("a", "h");
    const AgentActivityTurn t10 = log->beginTurn("a", "h");
    ASSERT_EQ(t10.turnKey(), QString("t10"));
    alivePids = {"4242"};
    t1.report(started("plain"));
    t1.report(started("withPid", QString("sleep"), QString("4242")));
    t10.report(started("other"));
    t0.report(started("done"));
    t0.report(completed("done"));

    clock.advance(1000);
    // Ending the turn settles only what nobody can check any more: the run without a pid. The one
    // with a living process stays running, and a run already finished keeps its state.
    t1.end();
    processEvents();
    EXPECT_EQ(run("t1/plain")->state, AgentCommandState::unverified);
    EXPECT_EQ(run("t1/plain")->endedAt, clock.now());
    EXPECT_EQ(run("t1/withPid")->state, AgentCommandState::running) << "its end is the sweep's";
    EXPECT_EQ(run("t10/other")->state, AgentCommandState::running);
    EXPECT_EQ(run("t0/done")->state, AgentCommandState::finished);

    clock.advance(2000);
    // A completion may still arrive after the turn ended. It replaces the unverified mark and
    // moves the end time to the later moment.
    t1.report(completed("plain"));
    EXPECT_EQ(run("t1/plain")->state, AgentCommandState::finished);
    EXPECT_EQ(run("t1/plain")->endedAt, clock.now());
}

TEST_F(AgentActivityLogTest, TheSweepRunsOnlyWhileARunWithAPidRuns)
{
    const AgentActivityTurn turn = log->beginTurn("a", "h");
    turn.report(started("plain"));
    EXPECT_FALSE(log->sweeping());
    alivePids = {"100", "200"};
    turn.report(started("x", QString("x"), QString("100")));
    turn.report(started("y", QString("y"), QString("200")));
    EXPECT_TRUE(log->sweeping());

    // One sweep comes every 15 seconds and asks once per run with a pid, so two runs make two
    // probes.
    clock.advance(15'000);
    processEvents();
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(run("t0/x")->state, AgentCommandState::running);

    alivePids = {"200"};
    // The second sweep brings the probes to four. Process 100 is gone, so x ends at the time of
    // the sweep, not at the unknown time it really exited.
    clock.advance(15'000);
    processEvents();
    EXPECT_EQ(run("t0/x")->state, AgentCommandState::finished);
    EXPECT_EQ(run("t0/x")->endedAt, clock.now());
    EXPECT_TRUE(log->sweeping());

    turn.report(completed("y"));
    EXPECT_FALSE(log->sweeping()) << "nothing left with a process id";
    // Four more intervals pass without a probe, since y has ended. The run without a pid stays
    // running: only a report or the end of its turn can close it.
    clock.advance(60'000);
    processEvents();
    EXPECT_EQ(probes, 4);
    EXPECT_EQ(run("t0/plain")->state, AgentCommandState::running);
}

TEST_F(AgentActivityLogTest, ADisposedLogIgnoresReportsAndStopsSweeping)
{
    const AgentActivityTurn turn = log->beginTurn("a", "h");
    turn.report(started("x", QString("x"), QString("100")));
    // Disposing stops the sweep and shuts out later reports, but the runs already recorded stay
    // readable.
    log->dispose();
    EXPECT_FALSE(log->sweeping());
    turn.report(started("y"));
    turn.end();
    EXPECT_EQ(log->state().size(), 1);
}

TEST_F(AgentActivityLogTest, UnverifiedRunsStayLiveForFiveMinutes)
{
    const AgentActivityTurn turn = log->beginTurn("a", "h");
    turn.report(started("x"));
    turn.end();
    processEvents();
    // A copy, so that changing its state below leaves the log alone.
    const AgentCommandRun r = log->state()[0];
    const QDateTime marked = *r.endedAt;
    // Five minutes are 300,000 ms, counted from the moment it was marked; the last live
    // millisecond is 299,999.
    EXPECT_TRUE(r.isLiveAt(marked.addMSecs(299'999)));
    EXPECT_FALSE(r.isLiveAt(marked.addMSecs(300'000)));
    AgentCommandRun finished = r;
    finished.state = AgentCommandState::finished;
    EXPECT_FALSE(finished.isLiveAt(marked));
    EXPECT_FALSE(finished.canStop());
}

// The same sweep with the default liveness check and a real process id. Only the clock is virtual,
// so the child runs in real time while the 15-second intervals are skipped over.
TEST(AgentActivitySweep, FinishesARealChildThatExited)
{
    VirtualClock clock;
    ScopedClock use(clock);
    auto log = std::make_shared<AgentActivityLog>(AgentActivityLog::defaultLiveness(), &clock);
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    const AgentActivityTurn turn = log->beginTurn("a", "h");
    turn.report(started("x", QString("sleep 30"), QString::number(child.processId())));
    EXPECT_TRUE(log->state()[0].canStop());

    clock.advance(15'000);
    processEvents();
    EXPECT_EQ(log->state()[0].state, AgentCommandState::running);

    child.kill();
    // Waiting also reaps the child. A killed child that nobody has reaped keeps its process id and
    // could still pass for alive.
    ASSERT_TRUE(child.waitForFinished(5000));
    clock.advance(15'000);
    // The real check may need more than one round of events, hence the wait for the state.
    ASSERT_TRUE(spinUntil([&] { return log->state()[0].state == AgentCommandState::finished; }));
    EXPECT_FALSE(log->sweeping());
}

TEST(AgentActivityProvider, ASwitchOfLocalAgentsStartsANewLog)
{
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    ProviderContainer scope({preferenceStoreProvider.overrideWith([prefs](Ref&) { return prefs; })});
    (void)scope.read(localAgentsEnabledProvider);
    const std::shared_ptr<AgentActivityLog> first = scope.read(agentActivityProvider.notifier);
    // The turn stays bound to this first log even after the provider has replaced it, which the
    // last report below depends on.
    const AgentActivityTurn turn = first->beginTurn("a", "h");
    turn.report(started("x"));
    EXPECT_TRUE(scope.read(agentHasRunningCommandProvider));

    // The switch makes the provider build a new, empty log, so the running command no longer
    // counts.
    runTask(scope.read(localAgentsEnabledProvider.notifier)->setEnabled(true));
    processEvents();
    const std::shared_ptr<AgentActivityLog> second = scope.read(agentActivityProvider.notifier);
    EXPECT_NE(first, second);
    EXPECT_TRUE(scope.read(agentActivityProvider).isEmpty());
    EXPECT_FALSE(scope.read(agentHasRunningCommandProvider));
    turn.report(started("y"));
    EXPECT_EQ(first->state().size(), 1) << "the old log takes no more reports";
}

TEST(AgentActivityFromAHost, AClaudeCodeTurnsToolLinesArriveAsRuns)
{
    local_agent_testing::StandInClaude claude;
    ClaudeCodeHost::clearExecutableCache();
    testsupport::TempDir work;
    auto log = std::make_shared<AgentActivityLog>();
    const AgentActivityTurn turn = log->beginTurn("agent-7", "claudecode");
    HostRunRequest request;
    request.cwd = work.path();
    request.prompt = "hi";
    // The reporter is the link between the two: what the host passes to onActivity lands in the
    // log under this turn's key.
    request.onActivity = turn.reporter();
    const HostTurn result = runTask(ClaudeCodeHost().run(request));
    turn.end();
    ClaudeCodeHost::clearExecutableCache();
    EXPECT_FALSE(result.failed());
    // The host's tool id "toolu_1" becomes "t0/toolu_1". Its completion came before turn.end(), so
    // the run reads finished and not unverified.
    ASSERT_EQ(idsOf(log->state()), QStringList{"t0/toolu_1"});
    EXPECT_EQ(log->state()[0].command, QString("ls -la"));
    EXPECT_EQ(log->state()[0].kind, QString("Bash"));
    EXPECT_EQ(log->state()[0].state, AgentCommandState::finished);
    EXPECT_EQ(log->state()[0].isError, false);
}

} // namespace
