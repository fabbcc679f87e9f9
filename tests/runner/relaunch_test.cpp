/*
 * Covers restarting the program: a "relaunch" call on the update channel arms the restart and asks
 * for a quit, and an armed Relaunch can then start a watcher on a process id. The new program
 * starts once that process has ended.
 */
#include "runner/quit/relaunch.h"

#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_names.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using testsupport::runTask;
using testsupport::spinUntil;

TEST(Relaunch, TheAppsRequestArmsTheRestartAndStartsTheQuit)
{
    ChannelLink link;
    int quits = 0;
    Relaunch relaunch(link.runner(), "/bin/true", {}, [&] { ++quits; });
    EXPECT_FALSE(relaunch.armed());
    EXPECT_FALSE(relaunch.startWatcherIfArmed(1));

    MethodChannel app(&link.app(), ChannelNames::update);
    runTask(app.invokeMethod("relaunch"));
    EXPECT_TRUE(relaunch.armed());
    EXPECT_EQ(quits, 1);
}

TEST(Relaunch, TheNewProgramStartsWithTheSameArgumentsOnceTheOldProcessHasEnded)
{
    testsupport::TempDir dir;
    const QString out = dir.file("started.txt");
    // Stands in for the old process.
    QProcess old;
    old.start("sleep", {"100000"});
    ASSERT_TRUE(old.waitForStarted());

    ChannelLink link;
    // The shell takes the argument after the script as $0, here the output file, and the rest as
    // "$@". printf repeats its format per argument, so the two become "--hidden|a b; $(x)|", which
    // shows that spaces and shell characters arrive unexpanded.
    Relaunch relaunch(link.runner(), "/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "--hidden", "a b; $(x)"},
                      {});
    runTask(MethodChannel(&link.app(), ChannelNames::update).invokeMethod("relaunch"));
    ASSERT_TRUE(relaunch.startWatcherIfArmed(old.processId()));

    testsupport::processEvents();
    EXPECT_FALSE(QFileInfo::exists(out)); // the old process still runs
    old.kill();
    // Also reaps the child, so its process id doesn't linger as a zombie.
    old.waitForFinished();
    // The redirection creates the file before printf writes, so existence alone would be too
    // early.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(out).size() > 0; }));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "--hidden|a b; $(x)|");
}
