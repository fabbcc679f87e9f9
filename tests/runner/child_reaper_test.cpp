// Real process trees: a shell that starts grandchildren, and a chain deeper than the walk.
#include "runner/reaper/child_reaper.h"

#include "platform/process/child_process.h"
#include "tests/support/run_task.h"

#include <QFileInfo>

#include <QFile>
#include <QProcess>
#include <QSet>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::spinUntil;

namespace {

// Walks one snapshot of the process table breadth first and answers everything below root, nearest
// generation first, without root itself. It has no depth limit, so the tests can see processes
// that lie deeper than the reaper's own walk.
QList<pid_t> descendants(pid_t root)
{
    const ProcessTree tree = readProcessTree();
    QList<pid_t> out;
    QList<pid_t> todo{root};
    while (!todo.isEmpty()) {
        const pid_t p = todo.takeFirst();
        for (pid_t c : tree.values(p)) {
            out.append(c);
            todo.append(c);
        }
    }
    return out;
}

bool running(pid_t pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The command name stands in brackets and may hold spaces or brackets itself, so the search
    // runs from the last ')'. In "42 (sh) S 1" that is index 6, and the state letter is at index
    // 8.
    const char state = text.mid(text.lastIndexOf(')') + 2, 1).at(0);
    // A zombie keeps its stat file until its parent collects it, so Z counts as ended here.
    return state != 'Z' && state != 'X';
}

TEST(ChildReaper, QuittingEndsAnAdoptedShellAndTheGrandchildrenItStarted)
{
    QProcess shell;
    shell.start("/bin/sh", {"-c", "sleep 300 & sleep 300 & (sleep 300 & wait) & wait"});
    ASSERT_TRUE(shell.waitForStarted());
    const pid_t pid = static_cast<pid_t>(shell.processId());
    // Four are expected: two sleeps, the subshell, and the sleep inside the subshell. Waiting for
    // all of them keeps the list below from missing one that starts late.
    ASSERT_TRUE(spinUntil([&] { return descendants(pid).size() >= 4; }));
    // Taken before the kill, because orphans get a new parent and could no longer be found from
    // pid afterwards.
    const QList<pid_t> tree = descendants(pid);

    ChildReaper& reaper = ChildReaper::instance();
    ASSERT_TRUE(reaper.adopt(pid));
    ASSERT_TRUE(reaper.adopt(pid)) << "a second adoption adds a second entry";
    reaper.killAll();

    EXPECT_TRUE(shell.waitForFinished(5000));
    for (pid_t p : tree) EXPECT_TRUE(spinUntil([&] { return !running(p); })) << "descendant " << p;
    EXPECT_FALSE(reaper.adopted().contains(pid)) << "ended processes are pruned";
}

TEST(ChildReaper, TheWalkStopsBelowTheEighthGeneration)
{
    // Ten nested shells, each its own process group, so only the walk can reach them.
    QString script = "exec sleep 300";
    // Each turn wraps the script in one more quoted shell, and every inner quote becomes '\'' so
    // that it survives that level. The innermost exec turns its shell into the sleep instead of
    // adding an eleventh generation.
    for (int i = 0; i < 10; ++i) script = QString("setsid sh -c '%1' & wait").arg(QString(script).replace("'", "'\\''"));
    QProcess top;
    top.setProgram("/bin/sh");
    top.setArguments({"-c", script});
    top.start();
    ASSERT_TRUE(top.waitForStarted());
    const pid_t pid = static_cast<pid_t>(top.processId());
    ASSERT_TRUE(spinUntil([&] { return descendants(pid).size() >= 10; }));

    // Generation by generation: index 0 is the child of `pid`.
    QList<pid_t> chain;
    const ProcessTree tree = readProcessTree();
    // Each shell in the chain has one child, so following a single value per process is enough;
    // the sleep has no entry in the tree and ends the loop.
    for (pid_t p = pid; tree.contains(p);) {
        p = tree.value(p);
        chain.append(p);
    }
    ASSERT_GE(chain.size(), 10);

    ASSERT_TRUE(ChildReaper::instance().adopt(pid));
    ChildReaper::instance().killAll();
    EXPECT_TRUE(top.waitForFinished(5000));
    // Depths count from 1 and the list from 0: with a limit of 8, chain[7] is the last one that
    // must end and chain[8] is the ninth generation.
    for (int depth = 1; depth <= ChildReaper::kMaxDepth; ++depth)
        EXPECT_TRUE(spinUntil([&] { return !running(chain[depth - 1]); })) << "depth " << depth;
    const pid_t ninth = chain[ChildReaper::kMaxDepth];
    EXPECT_TRUE(running(ninth)) << "the ninth generation is beyond the walk";
    // The survivors would sleep on for 300 seconds, so the test ends them itself.
    for (qsizetype i = ChildReaper::kMaxDepth; i < chain.size(); ++i) kill(chain[i], SIGKILL);
}

TEST(ChildReaper, AdoptsOnlyProcessesBelowItself)
{
    QProcess shell;
    shell.start("/bin/sh", {"-c", "sleep 300 & wait"});
    ASSERT_TRUE(shell.waitForStarted());
    const pid_t pid = static_cast<pid_t>(shell.processId());
    ASSERT_TRUE(spinUntil([&] { return !descendants(pid).isEmpty(); }));
    // The shell is this process's child, so the sleep below it is a grandchild: adoption is not
    // limited to direct children.
    const pid_t grandchild = descendants(pid).first();

    ChildReaper& reaper = ChildReaper::instance();
    struct Case {
        pid_t pid;
        bool adopted;
    } cases[] = {{grandchild, true}, {1, false}, {getppid(), false}, {getpid(), false}};
    for (const Case& c : cases) EXPECT_EQ(reaper.adopt(c.pid), c.adopted) << "pid " << c.pid;
    EXPECT_FALSE(reaper.adopted().contains(1));

    reaper.adopt(pid);
    reaper.killAll();
    EXPECT_TRUE(shell.waitForFinished(5000));
}

// Zombies among this process's children that are not QProcess's own.
QList<pid_t> strayZombies()
{
    QList<pid_t> out;
    for (pid_t p : readProcessTree().values(getpid())) {
        QFile stat(QString("/proc/%1/stat").arg(p));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ")) out.append(p);
    }
    return out;
}

TEST(ChildReaper, CollectsEndedOrphansAndLeavesQProcessItsExitCodes)
{
    ChildReaper& reaper = ChildReaper::instance();
    reaper.reapExitedChildren();

    // The backgrounded processes outlive their shell and come to this process (the subreaper).
    QProcess shell;
    shell.start("/bin/sh", {"-c", "/bin/true & /bin/true & exit 0"});
    // QProcess has collected its own shell by now, so the zombies looked for next are the two
    // orphans.
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_TRUE(spinUntil([] { return strayZombies().isEmpty(); })) << "no zombie is left behind";

    QProcess plain;
    QProcess bound;
    bindChildToParent(bound);
    // Only one wait can fetch a child's exit status. The unusual code 7 shows that QProcess, not
    // the reaper, got it, with and without the binding to the parent.
    for (QProcess* p : {&plain, &bound}) p->start("/bin/sh", {"-c", "exit 7"});
    for (QProcess* p : {&plain, &bound}) {
        ASSERT_TRUE(p->waitForFinished(5000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 7);
    }
}

// A runner killed outright: its watch process and the parent-death signal end what it adopted.
TEST(ChildReaper, AKilledRunnerLeavesNoProcessOfAnAdoptedTree)
{
    if (!QFileInfo::exists(REAPER_PROBE)) GTEST_SKIP() << "the probe is not built";
    QProcess runner;
    runner.start(REAPER_PROBE);
    ASSERT_TRUE(runner.waitForStarted());
    // A probe that ends early also stops the wait, so its error output is shown below.
    ASSERT_TRUE(spinUntil([&] { return runner.canReadLine() || runner.state() == QProcess::NotRunning; }));
    const QStringList ids = QString::fromLatin1(runner.readLine()).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(ids.size(), 2) << runner.readAllStandardError().toStdString();
    const pid_t bound = ids[0].toInt();
    const pid_t plain = ids[1].toInt();
    ASSERT_TRUE(spinUntil([&] { return descendants(bound).size() >= 4; }));
    QList<pid_t> tree = descendants(bound);
    // descendants leaves out the root, so both printed processes are added by hand.
    tree << bound << plain;

    ::kill(static_cast<pid_t>(runner.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the runner gets no chance to clean up by itself.
    ASSERT_TRUE(runner.waitForFinished(5000));
    for (pid_t p : tree) EXPECT_TRUE(spinUntil([&] { return !running(p); })) << "process " << p << " outlived the runner";
}

} // namespace
