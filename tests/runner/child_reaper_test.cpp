// Real process trees: a shell that starts grandchildren, and a chain deeper than the walk.
#include "runner/reaper/child_reaper.h"

#include "tests/support/run_task.h"

#include <QFile>
#include <QProcess>
#include <QSet>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using testsupport::spinUntil;

namespace {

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
    const char state = text.mid(text.lastIndexOf(')') + 2, 1).at(0);
    return state != 'Z' && state != 'X';
}

TEST(ChildReaper, QuittingEndsAnAdoptedShellAndTheGrandchildrenItStarted)
{
    QProcess shell;
    shell.start("/bin/sh", {"-c", "sleep 300 & sleep 300 & (sleep 300 & wait) & wait"});
    ASSERT_TRUE(shell.waitForStarted());
    const pid_t pid = static_cast<pid_t>(shell.processId());
    ASSERT_TRUE(spinUntil([&] { return descendants(pid).size() >= 4; }));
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
    for (pid_t p = pid; tree.contains(p);) {
        p = tree.value(p);
        chain.append(p);
    }
    ASSERT_GE(chain.size(), 10);

    ASSERT_TRUE(ChildReaper::instance().adopt(pid));
    ChildReaper::instance().killAll();
    EXPECT_TRUE(top.waitForFinished(5000));
    for (int depth = 1; depth <= ChildReaper::kMaxDepth; ++depth)
        EXPECT_TRUE(spinUntil([&] { return !running(chain[depth - 1]); })) << "depth " << depth;
    const pid_t ninth = chain[ChildReaper::kMaxDepth];
    EXPECT_TRUE(running(ninth)) << "the ninth generation is beyond the walk";
    for (qsizetype i = ChildReaper::kMaxDepth; i < chain.size(); ++i) kill(chain[i], SIGKILL);
}

} // namespace
