/*
 * Runs, watches and stops real shells and sleeps, and reads /proc to see what became of them.
 * Where a time limit matters, a VirtualClock stands in for real time: the test spins the event
 * loop until the child is in the wanted state and the timer is set, then advances the clock up to
 * the limit. Signals and exits still take real time, so their effects are awaited with spinUntil.
 * The reaper tests put the runner's end of the channel into this same process.
 */
#include "app/core/services/local_agent/local_agent_process.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/process/child_process.h"
#include "platform/time/virtual_clock.h"
#include "runner/channels/channel_host.h"
#include "runner/tray/tray_icon.h"
#include "runner/reaper/child_reaper.h"
#include "tests/app/core/services/local_agent/local_agent_fixture.h"

#include <QFile>
#include <QProcess>

#include <algorithm>

#include <gtest/gtest.h>
#include <unistd.h>

using local_agent_testing::Background;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

using namespace std::chrono_literals;

// The kernel ends the name with a newline, hence the trim, and cuts it to 15 characters, so a
// longer program name would not match. A process that is gone gives an empty string.
QString commOf(qint64 pid)
{
    QFile f(QString("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

// A child of this process whose program is `comm`; 0 when none is.
qint64 childRunning(const QString& comm)
{
    // The map is keyed by parent, so this sees direct children and no grandchildren.
    const auto children = readProcessChildren();
    for (qint64 pid : children.values(::getpid()))
        if (commOf(pid) == comm) return pid;
    return 0;
}

// Tests use this to see whether a process is gone, so they lean on ProcessLiveness counting a
// zombie as ended.
bool alive(qint64 pid)
{
    return runTask(ProcessLiveness::isRunning(QString::number(pid)));
}

// A shell child that leads its own process group and dies with this process.
bool startBoundShell(QProcess& shell, const QString& script)
{
    // The binding goes onto the QProcess before start, so that it is in place when the child is
    // launched.
    bindChildToParent(shell);
    shell.start("/bin/sh", {"-c", script});
    return shell.waitForStarted();
}

TEST(RunProcess, DecodesInvalidUtf8WithReplacementCharacters)
{
    // The doubled backslash leaves an octal escape for the shell's printf. \377 is byte 0xFF,
    // which UTF-8 never uses; \303 opens a two-byte sequence whose second byte never comes. Each
    // turns into one U+FFFD. combined() puts a line break between the two outputs, though neither
    // ends in one.
    const ProcessRunResult r = runTask(runProcess("/bin/sh", {"-c", "printf 'a\\377b'; printf 'e\\303' >&2"}, 10s));
    EXPECT_FALSE(r.spawnError);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutText, QString("a\uFFFDb"));
    EXPECT_EQ(r.stderrText, QString("e\uFFFD")) << "a sequence cut off by the end is replaced too";
    EXPECT_EQ(r.combined(), QString("a\uFFFDb\ne\uFFFD"));
}

TEST(RunProcess, ReturnsTwoSecondsAfterTheExitWhileAGrandchildHoldsThePipe)
{
    VirtualClock clock;
    ScopedClock use(clock);
    // The background sleep inherits the shell's output pipe and keeps it open after the shell has
    // ended, so waiting for the end of the output would last as long as the sleep.
    Background<ProcessRunResult> run(runProcess("/bin/sh", {"-c", "sleep 5 & echo done"}, 60s));
    // Once the exit is seen, the only timer left is the 2 s wait for the output.
    ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() == clock.nowMs() + 2000; }));
    EXPECT_FALSE(run.done());
    clock.advance(2000);
    ASSERT_TRUE(run.waitDone());
    EXPECT_EQ(run.value().exitCode, 0);
    EXPECT_FALSE(run.value().timedOut);
    EXPECT_EQ(run.value().stdoutText, QString("done\n"));
}

TEST(RunProcess, ATimeOutKillsTheChildAndKeepsWhatItPrinted)
{
    VirtualClock clock;
    ScopedClock use(clock);
    Background<ProcessRunResult> run(runProcess("/bin/sh", {"-c", "echo before; exec sleep 30"}, 1s));
    // exec turns the shell into sleep, so seeing "sleep" as a direct child proves that the echo
    // has already run. The second condition makes sure the 1 s limit is set before the clock
    // moves.
    ASSERT_TRUE(spinUntil([&] { return childRunning("sleep") != 0 && clock.nextDueMs() == clock.nowMs() + 1000; }));
    // 999 ms plus 1 ms lands exactly on the limit. Events are processed in between, so that a
    // timer firing too early would show.
    clock.advance(999);
    testsupport::processEvents();
    EXPECT_FALSE(run.done());
    clock.advance(1);
    ASSERT_TRUE(run.waitDone());
    // Exit code -1 is also what a failed start gives; timedOut tells the two apart.
    EXPECT_TRUE(run.value().timedOut);
    EXPECT_EQ(run.value().exitCode, -1);
    EXPECT_EQ(run.value().stdoutText, QString("before\n"));
}

TEST(RunProcess, AStartFailureFillsSpawnError)
{
    // A failed start comes back inside the result, not as an exception. Errno 2 is ENOENT, no such
    // file.
    const ProcessRunResult r = runTask(runProcess("/nonexistent/program", {}, 10s));
    ASSERT_TRUE(r.spawnError);
    EXPECT_TRUE(r.spawnError->contains("(errno 2)")) << r.spawnError->toStdString();
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.stdoutText.isEmpty() && r.stderrText.isEmpty());
}

TEST(RunProcess, ArgumentsReachTheProgramWithoutAShell)
{
    // A shell would expand "$HOME" and "*" and split at the semicolon; here each argument must
    // arrive as written.
    const ProcessRunResult r = runTask(runProcess("/bin/echo", {"$HOME", "a;b", "*"}, 10s));
    EXPECT_EQ(r.stdoutText, QString("$HOME a;b *\n"));
}

TEST(ProcessIds, MalformedIdsRunNothing)
{
    // An id is made of digits and nothing else. The sign matters most: to kill(), a negative
    // number means a whole process group.
    for (const char* id : {"", "12a", "-5", " 12", "1.0"}) {
        EXPECT_FALSE(isValidProcessId(id)) << id;
        EXPECT_FALSE(runTask(ProcessLiveness::isRunning(id))) << id;
        EXPECT_FALSE(runTask(ProcessControl::terminate(id))) << id;
    }
}

TEST(ProcessLiveness, ARealChildIsRunningThenNot)
{
    QProcess child;
    child.start("/bin/sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(alive(child.processId()));
    child.kill();
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_FALSE(alive(child.processId()));
}

TEST(ProcessLiveness, AZombieHasEnded)
{
    // "sleep 0" ends at once, and the program exec'd after it never collects it.
    QProcess parent;
    parent.start("/bin/sh", {"-c", "sleep 0 & exec sleep 30"});
    ASSERT_TRUE(parent.waitForStarted());
    qint64 zombie = 0;
    ASSERT_TRUE(spinUntil([&] {
        const QList<qint64> kids = readProcessChildren().values(parent.processId());
        if (kids.isEmpty()) return false;
        zombie = kids.first();
        QFile stat(QString("/proc/%1/stat").arg(zombie));
        // In stat the state letter follows the program name, which stands in parentheses, so ") Z
        // " marks a zombie.
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    }));
    // The zombie still has its entry in /proc, so finding that entry is not enough to call a
    // process running.
    EXPECT_FALSE(alive(zombie));
    EXPECT_FALSE(runTask(ProcessControl::terminate(QString::number(zombie))));
    parent.kill();
    parent.waitForFinished(5000);
}

TEST(ProcessControl, TerminateEndsTheTreeAndAnEndedIdSignalsNothing)
{
    VirtualClock clock;
    ScopedClock use(clock);
    QProcess shell;
    ASSERT_TRUE(startBoundShell(shell, "sleep 30 & wait"));
    const qint64 pid = shell.processId();
    qint64 grandchild = 0;
    // Waiting for the name matters: between fork and exec the grandchild exists but still bears
    // the shell's name.
    ASSERT_TRUE(spinUntil([&] {
        const QList<qint64> kids = readProcessChildren().values(pid);
        grandchild = kids.isEmpty() ? 0 : kids.first();
        return grandchild != 0 && commOf(grandchild) == "sleep";
    }));

    // The clock has not moved yet, so both processes must end from the first signal, without the
    // kill that follows the grace.
    EXPECT_TRUE(runTask(ProcessControl::terminate(QString::number(pid))));
    EXPECT_TRUE(shell.waitForFinished(5000));
    EXPECT_TRUE(spinUntil([&] { return !alive(grandchild); }));
    EXPECT_FALSE(runTask(ProcessControl::terminate(QString::number(pid))));
    clock.advance(std::chrono::milliseconds(ProcessControl::kStopGrace).count()); // nothing is left to kill
}

TEST(ProcessControl, WhatIgnoresTheStopIsKilledOnceTheGraceHasPassed)
{
    VirtualClock clock;
    ScopedClock use(clock);
    QProcess shell;
    // The ignored SIGTERM is inherited by both sleeps.
    ASSERT_TRUE(startBoundShell(shell, "trap '' TERM; sleep 30 & sleep 30"));
    QList<qint64> tree;
    ASSERT_TRUE(spinUntil([&] {
        tree = {shell.processId()};
        // The list grows while the loop walks it, so children of children are picked up too, until
        // no entry adds more.
        for (qsizetype i = 0; i < tree.size(); ++i) tree.append(readProcessChildren().values(tree[i]));
        // Counting sleeps instead of entries suits both a shell that forks for its last command
        // and one that execs it.
        return std::count_if(tree.begin(), tree.end(), [](qint64 pid) { return commOf(pid) == "sleep"; }) == 2;
    }));

    EXPECT_TRUE(runTask(ProcessControl::terminate(QString::number(shell.processId()))));
    // One millisecond short of the grace, with events processed, the whole tree must still be
    // there; the last millisecond then brings the kill.
    clock.advance(std::chrono::milliseconds(ProcessControl::kStopGrace).count() - 1);
    testsupport::processEvents();
    for (qint64 pid : tree) EXPECT_TRUE(alive(pid)) << commOf(pid).toStdString() << " ended within the grace";
    clock.advance(1);
    for (qint64 pid : tree) EXPECT_TRUE(spinUntil([&] { return !alive(pid); })) << pid << " survived the stop";
}

TEST(ProcessControl, LeavesProcessesThatDoNotDescendFromTheApp)
{
    // The parent of the test and process 1 are running but are not descendants of this process.
    // terminate must refuse them, and the parent must still be alive afterwards.
    EXPECT_TRUE(alive(::getppid()));
    EXPECT_FALSE(runTask(ProcessControl::terminate(QString::number(::getppid()))));
    EXPECT_FALSE(runTask(ProcessControl::terminate("1")));
    EXPECT_TRUE(alive(::getppid()));
}

TEST(ChildProcessReaper, EveryChildIsAdoptedAndItsTreeDiesWhenTheRunnerQuits)
{
    ChildReaper& reaper = ChildReaper::instance();
    ChannelLink link;
    // This is the runner's end of the link, and setRunnerMessenger points the app code at the
    // other end. Both must be set before runProcess, or the adoption would find nobody to answer.
    const MethodChannel served(&link.runner(), NativeChannelNames::childReaper);
    served.setMethodCallHandler([&reaper](MethodCall call) -> Task<MethodReply> {
        co_return handleChildReaperChannelCall(reaper, call);
    });
    setRunnerMessenger(&link.app());

    Background<ProcessRunResult> run(runProcess("/bin/sh", {"-c", "sleep 30 & wait"}, 120s));
    qint64 shell = 0;
    // The reaper is one instance for the whole process, so the shell is picked out by name, not by
    // its place among the adopted.
    ASSERT_TRUE(spinUntil([&] {
        for (pid_t adopted : reaper.adopted())
            if (commOf(adopted) == "sh") shell = adopted;
        return shell != 0;
    }));
    qint64 grandchild = 0;
    ASSERT_TRUE(spinUntil([&] {
        const QList<qint64> kids = readProcessChildren().values(shell);
        grandchild = kids.isEmpty() ? 0 : kids.first();
        return grandchild != 0;
    }));

    reaper.killAll();
    // The run has a limit of 120 s, so ending now shows that killAll reached the shell. The
    // grandchild was not looked up among the adopted, yet it must go as well.
    ASSERT_TRUE(run.waitDone());
    EXPECT_NE(run.value().exitCode, 0);
    EXPECT_TRUE(spinUntil([&] { return !alive(grandchild); }));
    // link and served are locals of this test. The messenger has to be cleared before they go, or
    // later tests would call through a dangling pointer.
    setRunnerMessenger(nullptr);
    served.setMethodCallHandler(nullptr);
}

TEST(ChildProcessReaper, AMissingRunnerIsIgnored)
{
    setRunnerMessenger(nullptr);
    // With no messenger set, adopting must neither throw nor hang, and a normal run must work just
    // the same.
    runTask(ChildProcessReaper::adopt(::getpid()));
    const ProcessRunResult r = runTask(runProcess("/bin/echo", {"ok"}, 10s));
    EXPECT_EQ(r.stdoutText, QString("ok\n"));
}

TEST(SearchExecutable, StoredPathsThenPathThenTheUserFolders)
{
    testsupport::TempDir home;
    testsupport::TempDir onPath;
    // Creates the parent folders as well. The permissions are set last, and the flag decides
    // whether the owner may execute the file.
    auto makeProgram = [](const QString& path, bool executable) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n");
        f.close();
        f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::ExeOwner : QFileDevice::ReadOwner);
    };
    makeProgram(home.file(".local/bin/tool"), true);
    makeProgram(home.file(".npm-global/bin/npmtool"), true);
    makeProgram(onPath.file("plain"), false);
    makeProgram(onPath.file("tool"), true);
    QDir().mkpath(onPath.file("folder"));

    QProcessEnvironment env;
    env.insert("HOME", home.path());
    env.insert("PATH", onPath.path());
    env.insert("npm_config_prefix", home.file(".npm-global"));
    // The first stored path does not exist and is skipped. The second wins although PATH holds a
    // "tool" of its own; with no stored paths, PATH then comes before ~/.local/bin.
    EXPECT_EQ(searchExecutable("tool", {"/missing/tool", home.file(".local/bin/tool")}, env), home.file(".local/bin/tool"));
    EXPECT_EQ(searchExecutable("tool", {}, env), onPath.file("tool"));
    EXPECT_EQ(searchExecutable("npmtool", {}, env), home.file(".npm-global/bin/npmtool"));
    EXPECT_EQ(searchExecutable("plain", {}, env), QString()) << "not executable";
    EXPECT_EQ(searchExecutable("folder", {}, env), QString()) << "not a regular file";
    // With PATH empty, the folders under the user's home are what is left to find the tool.
    env.insert("PATH", "");
    EXPECT_EQ(searchExecutable("tool", {}, env), home.file(".local/bin/tool"));
}

} // namespace
