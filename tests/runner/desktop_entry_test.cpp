// The desktop entry installed for the user: a halvorn:// link opened through the desktop's
// handler lookup (gio) reaches the running instance.
#include "runner/start/single_instance.h"

#include "tests/support/run_task.h"
#include "tests/support/runtime_dir.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

// Gives the test a temporary home and runtime folder and an environment pointing at them, so the
// entry is installed and looked up there and not in the user's own folders.
class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        QFile::setPermissions(home_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("XDG_RUNTIME_DIR", run_.path());
        env_.insert("XDG_DATA_HOME", home_.file("data"));
        env_.insert("XDG_CONFIG_HOME", home_.file("config"));
        // The system-wide data folders are replaced too, so a handler installed on the machine
        // cannot answer the link instead.
        env_.insert("XDG_DATA_DIRS", home_.file("system"));
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        // The user's session bus and X display are not passed on; the started Halvorn draws
        // offscreen.
        env_.remove("DBUS_SESSION_BUS_ADDRESS");
        env_.remove("DISPLAY");
    }
    // Runs a program to its end and answers its exit code (-1 when it did not end normally).
    // The event loop keeps running: the started Halvorn talks to this process meanwhile.
    int run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(program, args);
        if (!spinUntil([&] { return p.state() == QProcess::NotRunning; }, 30'000)) return -1;
        if (p.exitStatus() != QProcess::NormalExit) return -1;
        // A non-zero exit is recorded here with the program's error output and still returned, so
        // the caller's assertion can end the test.
        if (p.exitCode() != 0) ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return p.exitCode();
    }
    testsupport::TempDir home_;
    testsupport::RuntimeDir run_;
    QProcessEnvironment env_;
};

TEST_F(DesktopEntryTest, ALinkOpenedByTheDesktopReachesTheRunningInstance)
{
    if (QStandardPaths::findExecutable("gio").isEmpty()) GTEST_SKIP() << "needs gio";
    ASSERT_EQ(run("bash", {HALVORN_SOURCE_DIR "/scripts/install-desktop-entry.sh", HALVORN_EXECUTABLE}), 0);
    QFile entry(home_.file("data/applications/halvorn.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The line breaks on both sides make this match a whole line, not part of a longer one.
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/halvorn;\n"));
    EXPECT_TRUE(text.contains(" %u\n"));
    EXPECT_TRUE(QFileInfo::exists(home_.file("data/icons/hicolor/scalable/apps/halvorn.svg")));

    // The key comes from the same folder that env_ passes as XDG_RUNTIME_DIR, so the Halvorn that
    // gio starts finds this process as the running instance. It must be listening before the link
    // is opened.
    SingleInstance first(SingleInstance::keyIn(run_.path()));
    ASSERT_TRUE(first.tryLock());
    ASSERT_TRUE(first.listen());
    QSignalSpy links(&first, &SingleInstance::linkReceived);
    ASSERT_EQ(run("gio", {"open", "halvorn://chat/42?message=7"}), 0);
    // gio may return before the program it launched has handed the link over, so the signal is
    // awaited separately.
    ASSERT_TRUE(spinUntil([&] { return links.size() > 0; }, 30'000));
    EXPECT_EQ(links[0][0].toString(), "halvorn://chat/42?message=7");
}

} // namespace
