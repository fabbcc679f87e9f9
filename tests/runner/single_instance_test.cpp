// Later starts of the real Halvorn executable reaching a running instance.
#include "runner/start/command_line.h"
#include "runner/start/single_instance.h"

#include "tests/support/run_task.h"
#include "tests/support/runtime_dir.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using testsupport::spinUntil;

namespace {

// The test process plays the running instance through first_, while start() runs the real
// executable as a child process. The two meet because first_ takes its key from run_ and the child
// gets the same folder as XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Runs a later start and returns its exit code.
    int start(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", run_.path());
        env.insert("XDG_DATA_HOME", runtime_.file("data"));
        env.insert("XDG_CONFIG_HOME", runtime_.file("config"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(HALVORN_EXECUTABLE, args);
        // The wait has to keep this thread's event loop turning: the server the child connects to
        // lives in this thread and could not take the connection during a blocking wait.
        EXPECT_TRUE(spinUntil([&] { return p.state() == QProcess::NotRunning; }));
        // A crash becomes -1, so it cannot pass for an exit code of 0.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    testsupport::TempDir runtime_;
    testsupport::RuntimeDir run_;
    // Stays below run_: members are built in declaration order and this initializer reads
    // run_.path().
    SingleInstance first_{SingleInstance::keyIn(run_.path())};
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverItsLinkOrRaisesTheRunningWindowAndExitsZero)
{
    ASSERT_TRUE(first_.tryLock());
    ASSERT_TRUE(first_.listen());
    QSignalSpy links(&first_, &SingleInstance::linkReceived);
    QSignalSpy raises(&first_, &SingleInstance::raiseRequested);

    EXPECT_EQ(start({"halvorn://u/42?chat=1"}), 0);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][0].toString(), "halvorn://u/42?chat=1");
    EXPECT_EQ(raises.size(), 0) << "the link hand-over raises on its own";

    EXPECT_EQ(start({}), 0);
    EXPECT_EQ(raises.size(), 1);

    // The spy is not cleared, so the count of 1 left by the bare start must still stand after both
    // of these.
    EXPECT_EQ(start({"--hidden"}), 0);
    EXPECT_EQ(start({"--silent"}), 0);
    EXPECT_EQ(raises.size(), 1) << "a hidden start does not raise the running window";
}

TEST_F(SingleInstanceTest, AnInstanceStillStartingIsWaitedForThenGivenUp)
{
    // Holding the lock without listening imitates an instance that has started but cannot take a
    // link yet.
    ASSERT_TRUE(first_.tryLock());
    SingleInstance second(first_.key());
    EXPECT_FALSE(second.tryLock()) << "the lock is held";
    RunnerCommandLine line;
    line.deepLink = "halvorn://u/1";
    EXPECT_FALSE(handOverToRunning(first_.key(), line, 2, 0)) << "no window yet: the link is lost";
    EXPECT_EQ(start({"halvorn://u/1"}), 0) << "after the wait the later start still exits 0";
}

// A running instance too busy to answer within the later start's wait (a loaded machine) still
// reads the link afterwards: the later start must not send it a second time.
TEST_F(SingleInstanceTest, ALinkTheBusyRunningInstanceHasNotAnsweredIsHandedOverOnce)
{
    ASSERT_TRUE(first_.tryLock());
    QLocalServer busy; // takes connections, answers none
    ASSERT_TRUE(busy.listen(first_.key()));
    QByteArray received;
    // Declared after busy and received so that the sockets are destroyed first; the server would
    // otherwise delete its child sockets before these owners do.
    std::vector<std::unique_ptr<QLocalSocket>> taken;
    QObject::connect(&busy, &QLocalServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket* socket = busy.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, [&received, socket] { received += socket->readAll(); });
            taken.emplace_back(socket);
        }
    });

    EXPECT_EQ(start({"halvorn://u/7"}), 0);
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(taken.begin(), taken.end(), [](const auto& s) { return s->state() == QLocalSocket::UnconnectedState; });
    })) << "the later start's connections end with it";
    // Every connection appends to the same buffer, so a link sent twice would show here as two
    // lines.
    EXPECT_EQ(received.toStdString(), "link\thalvorn://u/7\n");
}

} // namespace
