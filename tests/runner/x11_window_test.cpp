// Halvorn on a real X server with a window manager: login window size, hidden start, close
// without a tray icon.
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        // Xvfb picks a free display and writes its number on the given descriptor.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        ASSERT_TRUE(spinUntil([&] { return xvfb_.canReadLine(); }, 10'000)) << "Xvfb did not start";
        display_ = ":" + QString::fromLatin1(xvfb_.readLine().trimmed());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DISPLAY", display_);
        env_.remove("QT_QPA_PLATFORM");
        env_.remove("DBUS_SESSION_BUS_ADDRESS");
        env_.insert("XDG_RUNTIME_DIR", home_.file("run"));
        env_.insert("XDG_DATA_HOME", home_.file("data"));
        env_.insert("XDG_CONFIG_HOME", home_.file("config"));
        QDir().mkpath(home_.file("run"));
        QFile::setPermissions(home_.file("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        wm_.setProcessEnvironment(env_);
        wm_.start("openbox", {});
        ASSERT_TRUE(wm_.waitForStarted());
    }
    void TearDown() override
    {
        for (QProcess* p : {&halvorn_, &wm_, &xvfb_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    QString xdotool(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start("xdotool", args);
        p.waitForFinished(10'000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    void startHalvorn(const QStringList& args)
    {
        halvorn_.setProcessEnvironment(env_);
        halvorn_.start(HALVORN_EXECUTABLE, args);
        ASSERT_TRUE(halvorn_.waitForStarted());
    }
    bool socketOpen() { return QFileInfo::exists(home_.file("run")) && !QDir(home_.file("run")).entryList({"*SingleInstance*"}, QDir::System).isEmpty(); }

    testsupport::TempDir home_;
    QProcess xvfb_, wm_, halvorn_;
    QString display_;
    QProcessEnvironment env_;
};

TEST_F(X11Test, LoginWindowIsShownAt400By560AndCloseWithoutTrayQuits)
{
    startHalvorn({});
    const QString window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Halvorn$"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(xdotool({"getwindowgeometry", window}).contains("Geometry: 400x560"));
    xdotool({"windowactivate", "--sync", window, "key", "alt+F4"});
    ASSERT_TRUE(spinUntil([&] { return halvorn_.state() == QProcess::NotRunning; }, 10'000));
    EXPECT_EQ(halvorn_.exitCode(), 0);
}

TEST_F(X11Test, AHiddenStartShowsNoWindowUntilALaterStartRaisesIt)
{
    startHalvorn({"--hidden"});
    ASSERT_TRUE(spinUntil([&] { return socketOpen(); }, 10'000));
    EXPECT_TRUE(xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).isEmpty());
    QProcess later;
    later.setProcessEnvironment(env_);
    later.start(HALVORN_EXECUTABLE, {});
    ASSERT_TRUE(later.waitForFinished(10'000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_FALSE(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Halvorn$"}).isEmpty());
}

} // namespace
