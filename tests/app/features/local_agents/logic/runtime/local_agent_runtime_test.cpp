#include "app/features/local_agents/logic/runtime/local_agent_runtime.h"

#include "app/core/services/local_agent/session_chain_store.h"
#include "app/features/local_agents/logic/halvorn_dir.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/features/local_agents/logic/runtime/runtime_stand_ins_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Builds a runtime with a recording connection factory, a host lookup and a session store in a
// temporary folder. Callbacks are left at their defaults.
class RuntimeTest : public ::testing::Test {
protected:
    std::shared_ptr<LocalAgentRuntime> makeRuntime()
    {
        auto hosts = [](const QString& hostId) -> std::shared_ptr<const LocalAgentHost> {
            if (hostId == "nowhere") return nullptr;
            return std::make_shared<StandInHost>(hostId);
        };
        // Copied into the lambda, so the session store does not depend on the fixture to find its
        // folder.
        const QString support = dir.path();
        return std::make_shared<LocalAgentRuntime>(recorder.factory(), nullptr, hosts, LocalAgentRuntimeCallbacks{},
                                                   std::make_shared<SessionChainStore>([support] { return support; }));
    }
    // Creates the folder as well, since the runtime's folders are expected to exist on disk.
    QString folder(const QString& name) const
    {
        QDir().mkpath(dir.file(name));
        return dir.file(name);
    }

    testsupport::TempDir dir;
    // The test day, a Wednesday, so entries marked "weekdays" are due on it.
    VirtualClock clock{QDateTime(QDate(2026, 8, 12), QTime(8, 0)).toMSecsSinceEpoch()};
    ScopedClock useClock{clock};
    ConnectionRecorder recorder;
    // Must stay below dir and recorder: makeRuntime() uses both while the members are being
    // initialised.
    std::shared_ptr<LocalAgentRuntime> runtime = makeRuntime();
};

TEST_F(RuntimeTest, OverlappingConnectsMakeOneConnectionAndALiveOneAdoptsTheOwnersKnobs)
{
    const LocalAgentBinding b = standInBinding("a1", "claudecode", folder("one"));
    // Deliberately not awaited. The connection is already made when the call returns, so the
    // second call below meets one that has not finished connecting.
    auto first = runtime->ensureConnected(b);
    ASSERT_EQ(recorder.made.size(), 1u);
    recorder.made[0]->holdConnect = std::make_shared<Completer<void>>();
    // Changes one setting that a live connection can take over, the model, and one that it cannot,
    // the folder.
    LocalAgentBinding changed = b;
    changed.model = "opus";
    changed.workdir = "/elsewhere";
    runTask(runtime->ensureConnected(changed));
    EXPECT_EQ(recorder.made.size(), 1u);
    EXPECT_EQ(recorder.made[0]->adoptions, 1);
    EXPECT_EQ(recorder.made[0]->live.model, QString("opus"));
    EXPECT_EQ(recorder.made[0]->live.workdir, b.workdir) << "folders are not applied to a live connection";
    EXPECT_EQ(recorder.made[0]->connects, 1);
    EXPECT_TRUE(runtime->isLocalAgentUserId("u_a1"));

    runTask(runtime->ensureConnected(standInBinding("a2", "nowhere", folder("two"))));
    EXPECT_EQ(recorder.made.size(), 1u) << "a host id that resolves to no host connects nothing";
    EXPECT_EQ(runtime->connectionOf("a2"), nullptr);
}

TEST_F(RuntimeTest, ConnectFailuresAreSwallowedAndTheAgentStaysRegisteredOffline)
{
    runTask(runtime->ensureConnected(standInBinding("a1", "claudecode", folder("one"))));
    // Set after a1 has connected, so only a2 fails.
    recorder.failConnect = true;
    EXPECT_NO_THROW(runTask(runtime->ensureConnected(standInBinding("a2", "claudecode", folder("two")))));
    // The failed connection stays registered and can still be looked up. It is only missing from
    // the connected ids.
    EXPECT_EQ(runtime->connectionOf("a2"), recorder.of("a2"));
    EXPECT_EQ(runtime->connectedAgentIds(), QStringList({"a1"}));
    runTask(runtime->ensureConnected(standInBinding("a2", "claudecode", folder("two"))));
    EXPECT_EQ(recorder.of("a2")->connects, 1) << "the runtime does not retry a failed connect";
}

TEST_F(RuntimeTest, StopRemovesTheUserIdAndPurgesTheChainWhileStopAllKeepsTheIds)
{
    QFile sessions(dir.file(SessionChainStore::kFileName));
    ASSERT_TRUE(sessions.open(QIODevice::WriteOnly));
    // Gives each agent one stored session, so the end of the test can tell whose was purged.
    sessions.write(SessionChainStore::encode({{"a1", {{"c_a1", "s1"}}}, {"a2", {{"c_a2", "s2"}}}}).toUtf8());
    sessions.close();
    runTask(runtime->start({standInBinding("a1", "claudecode", folder("one")),
                            standInBinding("a2", "claudecode", folder("two"))}));
    ASSERT_TRUE(runtime->tickTimerRunning());

    // Ends both connections but keeps the user ids. The stored sessions stay too, as a2's is still
    // there at the end although it was stopped only by this call.
    runTask(runtime->stopAll());
    EXPECT_EQ(recorder.of("a1")->disposes, 1);
    EXPECT_EQ(recorder.of("a2")->disposes, 1);
    EXPECT_EQ(runtime->connectionOf("a1"), nullptr);
    EXPECT_FALSE(runtime->tickTimerRunning());
    EXPECT_TRUE(runtime->isLocalAgentUserId("u_a1")) << "agents seen before still count as local agents";

    // Connected again so that stop() has a live agent to take down. Unlike stopAll(), it also
    // forgets the user id and the stored session.
    runTask(runtime->ensureConnected(standInBinding("a1", "claudecode", folder("one"))));
    runTask(runtime->stop("a1"));
    EXPECT_FALSE(runtime->isLocalAgentUserId("u_a1"));
    EXPECT_TRUE(runtime->isLocalAgentUserId("u_a2"));
    EXPECT_FALSE(runtime->tickTimerRunning());
    ASSERT_TRUE(sessions.open(QIODevice::ReadOnly));
    // Read back from disk, as the purge has to reach the file and not only memory.
    const SessionChainStore::Chains left = SessionChainStore::decode(QString::fromUtf8(sessions.readAll()));
    EXPECT_EQ(left.count("a1"), 0u);
    EXPECT_EQ(left.count("a2"), 1u);
}

TEST_F(RuntimeTest, AFailingDisposeLeavesNoOtherConnectionOnline)
{
    recorder.failDispose = true;
    runTask(runtime->start({standInBinding("a1", "claudecode", folder("one")),
                            standInBinding("a2", "claudecode", folder("two")),
                            standInBinding("a3", "claudecode", folder("three"))}));
    // Drops a1 and a2, and both disposals fail. The failure of one must not keep the other online
    // or escape to the caller.
    runTask(runtime->retainOnly({"a3"}));
    EXPECT_EQ(recorder.of("a1")->disposes, 1);
    EXPECT_EQ(recorder.of("a2")->disposes, 1);
    EXPECT_EQ(runtime->connectionOf("a3"), recorder.of("a3"));

    // Adds a second connection next to a3, so that stopAll() also has another one left after its
    // first failure.
    runTask(runtime->ensureConnected(standInBinding("a4", "claudecode", folder("four"))));
    runTask(runtime->stopAll());
    for (const QString id : {"a1", "a2", "a3", "a4"}) {
        // Exactly one for each: a1 and a2 must not be disposed again by stopAll().
        EXPECT_EQ(recorder.of(id)->disposes, 1) << id.toStdString();
        EXPECT_FALSE(recorder.of(id)->online) << id.toStdString();
    }
}

TEST_F(RuntimeTest, ModelChangesNeedAConnection)
{
    // An error comes back as text and success as nullopt. With no connection the answer is
    // "agent-offline".
    EXPECT_EQ(runTask(runtime->setModel("a1", QString("opus"))), QString("agent-offline"));
    runTask(runtime->ensureConnected(standInBinding("a1", "claudecode", folder("one"))));
    EXPECT_EQ(runTask(runtime->setModel("a1", QString("opus"))), std::nullopt);
    EXPECT_EQ(runTask(runtime->setModel("a1", QString("bad"))), QString("unknown model"));
    // The first attempt is absent from this list because it never reached a connection.
    EXPECT_EQ(recorder.of("a1")->modelsTried, QStringList({"opus", "bad"}));
}

TEST_F(RuntimeTest, SavingAPersonaReloadsEveryConnectionOfThatFolder)
{
    const QString shared = folder("shared");
    LocalAgentBinding viaRoot = standInBinding("a2", "claudecode", folder("work"));
    // a2 works in another folder but has the shared one as its workspace root, so the match has to
    // look at the root as well as the work folder.
    viaRoot.workspaceRoot = shared;
    runTask(runtime->start({standInBinding("a1", "claudecode", shared), viaRoot,
                            standInBinding("a3", "claudecode", folder("other"))}));
    runTask(runtime->savePersona(shared, "You are terse."));
    EXPECT_EQ(recorder.of("a1")->workspaceRuns, 1);
    EXPECT_EQ(recorder.of("a2")->workspaceRuns, 1);
    // A connection on an unrelated folder is left alone.
    EXPECT_EQ(recorder.of("a3")->workspaceRuns, 0);
    EXPECT_EQ(HalvornDir::readPersona(shared), QString("You are terse."));
}

// The tick over a real "schedule.md", on virtual time.
class RuntimeTickTest : public RuntimeTest {
protected:
    // Ticks pass over agents that are not online, so connections start online here.
    RuntimeTickTest() { recorder.startOnline = true; }

    // Replaces the whole schedule, bypassing the tools. Each line is a complete entry including
    // its leading dash.
    void writeSchedule(const QStringList& entryLines)
    {
        HalvornDir::writeSchedule(agentFolder, "# Schedule\n\n" + entryLines.join("\n") + "\n");
    }
    QString scheduleText() const { return HalvornDir::readScheduleSource(agentFolder); }
    // Connects the one agent of these tests and lets the first tick finish before returning.
    // Without a heartbeat value, only schedule entries can wake it.
    std::shared_ptr<RecordingConnection> connect(std::optional<int> heartbeat = std::nullopt)
    {
        LocalAgentBinding b = standInBinding("a1", "claudecode", agentFolder);
        b.heartbeatMinutes = heartbeat;
        runTask(runtime->ensureConnected(b));
        settle();
        return recorder.of("a1");
    }
    // Moves virtual time to the given time of the test day and lets the ticks finish.
    void advanceTo(int hour, int minute, int second = 0, int dayOffset = 0)
    {
        // Given as a time of day but applied as a difference: from 08:00 to 08:59:30 the clock
        // moves 3570 seconds. Targets therefore have to lie ahead of the current virtual time.
        const qint64 target = QDateTime(QDate(2026, 8, 12).addDays(dayOffset), QTime(hour, minute, second)).toMSecsSinceEpoch();
        clock.advance(target - clock.nowMs());
        settle();
    }
    void settle() { testsupport::processEvents(10); }
    // Keeps the order of the wakes. A wake without a task, such as a heartbeat, appears as
    // nullopt.
    static QList<std::optional<QString>> tasksOf(const std::shared_ptr<RecordingConnection>& c)
    {
        QList<std::optional<QString>> tasks;
        for (const RecordedWake& w : c->wakes) tasks.append(w.task);
        return tasks;
    }
    static QDateTime at(int hour, int minute, int dayOffset = 0)
    {
        return QDateTime(QDate(2026, 8, 12).addDays(dayOffset), QTime(hour, minute));
    }

    // Initialised after the base class, whose temporary folder it needs.
    QString agentFolder = folder("agent");
};

TEST_F(RuntimeTickTest, TheTimerRunsWhileAConnectionExistsAndTicksAtOnce)
{
    writeSchedule({"- 09:00 daily · First"});
    EXPECT_FALSE(runtime->tickTimerRunning());
    connect();
    EXPECT_TRUE(runtime->tickTimerRunning());
    // No time has passed since connect(), so only an immediate tick can have worked out the next
    // run.
    EXPECT_EQ(runtime->nextRunFor("a1"), at(9, 0)) << "the first tick runs at once";
    runTask(runtime->stop("a1"));
    EXPECT_FALSE(runtime->tickTimerRunning());
    EXPECT_EQ(runtime->nextRunFor("a1"), std::nullopt);
}

TEST_F(RuntimeTickTest, EveryEntryOfAMinuteFiresOnceOneAfterAnother)
{
    // Connects half a minute before the entries are due, so the first tick finds nothing to fire.
    advanceTo(8, 59, 30);
    writeSchedule({"- 09:00 daily · First", "- 09:00 weekdays · Second", "- 2026-08-12 09:02 once · Call back",
                   "- 10:00 daily · Later"});
    auto c = connect();
    // Two entries share 09:00 and both must fire, in the order they stand in the schedule.
    advanceTo(9, 0, 30);
    EXPECT_EQ(tasksOf(c), (QList<std::optional<QString>>{QString("First"), QString("Second")}));
    advanceTo(9, 1, 30);
    EXPECT_EQ(c->wakes.size(), 2) << "a minute's entries fire once however many ticks fall into it";
    advanceTo(9, 2, 30);
    ASSERT_EQ(c->wakes.size(), 3);
    EXPECT_EQ(c->wakes[2].task, QString("Call back"));
    EXPECT_FALSE(scheduleText().contains("Call back")) << "a one-off is removed after its wake";
    EXPECT_TRUE(scheduleText().contains("09:00 daily · First"));
    // The 09:00 entries would next run tomorrow and the one-off is gone, which leaves today's
    // 10:00 as the nearest.
    EXPECT_EQ(runtime->nextRunFor("a1"), at(10, 0));
}

TEST_F(RuntimeTickTest, EntriesDueDuringALongWakeRunWhenItEnds)
{
    advanceTo(8, 59, 30);
    writeSchedule({"- 09:00 daily · Long job", "- 09:01 daily · Quick note"});
    auto c = connect();
    // Wakes now stay open until released, which stands for an agent busy with a long job.
    c->holdWakes = true;
    advanceTo(9, 0, 30);
    ASSERT_EQ(c->wakes.size(), 1);
    // "Quick note" has been due since 09:01 but must wait, and it may not be lost although its
    // minute has passed.
    advanceTo(9, 3, 30);
    EXPECT_EQ(c->wakes.size(), 1) << "a waking agent is not woken again";
    // Cleared before the release, otherwise the wake for "Quick note" would be held as well.
    c->holdWakes = false;
    c->releaseWake();
    // The clock does not move here, so the waiting entry has to start from the end of the first
    // wake and not from a later tick.
    settle();
    EXPECT_EQ(tasksOf(c), (QList<std::optional<QString>>{QString("Long job"), QString("Quick note")}));
}

TEST_F(RuntimeTickTest, AOneOffGoesEvenWhenItsWakeFailed)
{
    advanceTo(8, 59, 30);
    writeSchedule({"- 2026-08-12 09:00 once · Call back", "- 2026-08-12 09:00 once · Write up"});
    auto c = connect();
    c->failWakes = true;
    advanceTo(9, 0, 30);
    // The first failure does not stop the second entry of that minute, and neither one-off is kept
    // for another try.
    EXPECT_EQ(c->wakes.size(), 2);
    EXPECT_FALSE(scheduleText().contains("Call back"));
    EXPECT_FALSE(scheduleText().contains("Write up"));
}

TEST_F(RuntimeTickTest, HeartbeatsWakeEveryWholeIntervalAndZeroDropsThem)
{
    // The heartbeat is armed at 09:00:10, so a 30 minute interval first ends at 09:30:10. The
    // checks at 09:29:30 and 09:30:30 lie on either side of that.
    advanceTo(9, 0, 10);
    writeSchedule({"- 10:00 daily · Standup"});
    auto c = connect(30);
    advanceTo(9, 29, 30);
    EXPECT_TRUE(c->wakes.isEmpty()) << "the first tick only arms the heartbeat";
    advanceTo(9, 30, 30);
    ASSERT_EQ(c->wakes.size(), 1);
    EXPECT_EQ(c->wakes[0].task, std::nullopt);
    // The next heartbeat and "Standup" both come up around 10:00, which makes them compete for the
    // same tick.
    advanceTo(10, 0, 20);
    EXPECT_EQ(tasksOf(c), (QList<std::optional<QString>>{std::nullopt, QString("Standup")}))
        << "the tick with a due entry wakes for the entry only";
    advanceTo(10, 1, 20);
    EXPECT_EQ(c->wakes.size(), 3) << "the heartbeat comes in the next tick without a due entry";

    // Starts from the live settings so that only the heartbeat changes. The running connection
    // adopts it without being made again.
    LocalAgentBinding off = c->live;
    off.heartbeatMinutes = 0;
    runTask(runtime->ensureConnected(off));
    // Almost an hour and a half passes, room for two more heartbeats at the old interval.
    advanceTo(11, 30, 30);
    EXPECT_EQ(c->wakes.size(), 3);
}

TEST_F(RuntimeTickTest, MissedOneOffsAreToldOnceAndStaleOnesRemovedUntold)
{
    advanceTo(9, 0, 30);
    // At 09:00:30 the 13:00 task is about 20 hours late and still worth telling. The 08:00 one is
    // past 25 hours, beyond the one day limit.
    writeSchedule({"- 2026-08-11 13:00 once · Yesterday call", "- 2026-08-11 08:00 once · Too old",
                   "- 09:10 daily · Check mail"});
    // A one minute heartbeat provides an early wake that can carry the news of the missed task.
    auto c = connect(1);
    EXPECT_FALSE(scheduleText().contains("Too old")) << "25 hours late is removed at the first tick";
    EXPECT_TRUE(scheduleText().contains("Yesterday call"));
    // The first tick told nothing by itself; the missed task travels with the next wake, here a
    // heartbeat without a task.
    advanceTo(9, 1, 30);
    ASSERT_EQ(c->wakes.size(), 1);
    EXPECT_EQ(c->wakes[0].task, std::nullopt);
    EXPECT_EQ(c->wakes[0].missed, QStringList({"2026-08-11 13:00 · Yesterday call"}));
    advanceTo(9, 10, 30);
    // The number of heartbeats by now is left open. What counts is that none of the later wakes,
    // with or without an entry, repeats the missed task.
    ASSERT_GE(c->wakes.size(), 2);
    for (int i = 1; i < c->wakes.size(); ++i) EXPECT_TRUE(c->wakes[i].missed.isEmpty());
    // 24 hours and one minute after the task was due. Until then it stays in the schedule even
    // though it has been told.
    advanceTo(13, 1, 0);
    EXPECT_FALSE(scheduleText().contains("Yesterday call")) << "removed once more than a day overdue";
}

TEST_F(RuntimeTickTest, DisconnectedAgentsAreNotTickedAndSignOutClearsTheClock)
{
    advanceTo(8, 59, 30);
    writeSchedule({"- 09:00 daily · First", "- 09:05 daily · Second"});
    auto c = connect();
    // The connection still exists but is offline while 09:00 passes.
    c->online = false;
    advanceTo(9, 0, 30);
    EXPECT_TRUE(c->wakes.isEmpty());
    c->online = true;
    advanceTo(9, 5, 30);
    EXPECT_EQ(tasksOf(c), (QList<std::optional<QString>>{QString("Second")})) << "what passed meanwhile is not made up";
    // Makes sure there is some record of past firings, so that the zero after stopAll() means it
    // was cleared.
    EXPECT_GT(runtime->scheduleClock().firingCount(), 0);
    runTask(runtime->stopAll());
    EXPECT_EQ(runtime->scheduleClock().firingCount(), 0);
    EXPECT_EQ(runtime->nextRunFor("a1"), std::nullopt);
}

TEST_F(RuntimeTickTest, AnAgentLeavingTheRetainedSetLosesItsClockState)
{
    advanceTo(8, 59, 30);
    writeSchedule({"- 09:00 daily · First"});
    auto c = connect();
    advanceTo(9, 0, 30);
    ASSERT_EQ(c->wakes.size(), 1);
    // One firing is on record, from the 09:00 entry, which gives retainOnly() something to clear.
    ASSERT_EQ(runtime->scheduleClock().firingCount(), 1);
    // An empty set keeps nobody: the agent is disposed, its clock state is dropped and, with no
    // connection left, the timer stops.
    runTask(runtime->retainOnly({}));
    EXPECT_EQ(runtime->scheduleClock().firingCount(), 0);
    EXPECT_EQ(runtime->nextRunFor("a1"), std::nullopt);
    EXPECT_FALSE(runtime->tickTimerRunning());
    EXPECT_EQ(c->disposes, 1);
}

} // namespace
