// History transfer as a new user tries it with the README's run command: two Halvorn programs
// on one X server, the second with folders and a keyring of its own (as "run.sh --second"
// starts it), both signed in as Ada against the local service. The second opens the picker
// from its privacy page, picks the first device and starts; Ada allows on the first; the
// tour's oldest message, which a new device does not receive from the service, lands in the
// second program's database with the rest of the tour.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/phone_sign_in.h"
#include "tests/support/run_task.h"
#include "tests/support/runtime_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

#include <csignal>

using testsupport::spinUntil;

namespace {

class HistorySyncProgramsTest : public HalvornWindowTest {
protected:
    testsupport::LocalServiceOptions serviceOptions() const override { return {.demo = true, .historyTourMessages = 3'000}; }
    void TearDown() override
    {
        stopSecond();
        HalvornWindowTest::TearDown();
    }

    // The second program with folders, a session bus and a keyring of its own.
    void startSecond()
    {
        QProcessEnvironment env = env_;
        const QString home = secondHome_.path();
        for (const char* folder : {"config", "data", "cache", "state", "run"}) QDir().mkpath(home + "/" + folder);
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_CACHE_HOME", home + "/cache");
        env.insert("XDG_STATE_HOME", home + "/state");
        env.insert("XDG_RUNTIME_DIR", secondRun_.path());
        second_ = std::make_unique<QProcess>();
        second_->setProcessEnvironment(env);
        second_->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(second_.get(), &QProcess::readyRead, [this] { secondOutput_ += second_->readAll(); });
        second_->start("dbus-run-session", XServer::keyringSession(HALVORN_EXECUTABLE, {}));
        ASSERT_TRUE(second_->waitForStarted());
    }
    void stopSecond()
    {
        if (!second_ || second_->state() == QProcess::NotRunning) return;
        if (const qint64 pid = childOf(second_->processId())) ::kill(pid, SIGTERM);
        if (second_->waitForFinished(10'000)) return;
        second_->kill();
        second_->waitForFinished();
    }
    static qint64 childOf(qint64 session)
    {
        QFile children(QString("/proc/%1/task/%1/children").arg(session));
        if (!children.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            QFile comm(QString("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Halvorn") return pid.trimmed().toLongLong();
        }
        return 0;
    }
    // The visible main window of a program by its process.
    QString windowOf(qint64 pid, int minWidth)
    {
        QString found;
        spinUntil([&] {
            for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts))
                if (windowSize(w).width() >= minWidth) found = w;
            return !found.isEmpty();
        }, 60'000);
        return found;
    }
    bool secondReached(const QString& location, int guardMs = 60'000)
    {
        return spinUntil([&] { return secondOutput_.contains("[router] location " + location.toUtf8() + "\n"); }, guardMs);
    }
    // Clicks at an offset from the window's middle: the sheets are centred in it.
    void clickMiddle(const QString& w, int dx, int dy)
    {
        const QSize size = windowSize(w);
        click(w, size.width() / 2 + dx, size.height() / 2 + dy);
        pause(700);
    }
    // How many stored messages of the second program carry the text.
    int storedWith(const QString& text)
    {
        QDirIterator it(secondHome_.path() + "/data", {"messages.sqlite"}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext()) return -1;
        QProcess q;
        q.start("sqlite3", {it.next(), QString("SELECT COUNT(*) FROM messages WHERE body_json LIKE '%%1%'").arg(text)});
        q.waitForFinished(10'000);
        return q.readAllStandardOutput().trimmed().toInt();
    }

    testsupport::TempDir secondHome_;
    testsupport::RuntimeDir secondRun_;
    std::unique_ptr<QProcess> second_;
    QByteArray secondOutput_;
};

TEST_F(HistorySyncProgramsTest, TheSecondProgramPullsTheTourThroughThePicker)
{
    if (QStandardPaths::findExecutable("sqlite3").isEmpty()) GTEST_SKIP() << "needs sqlite3";
    start();
    signInAsAda();
    const QString first = window(900);
    ASSERT_FALSE(first.isEmpty());

    startSecond();
    ASSERT_TRUE(secondReached("/welcome")) << secondOutput_.toStdString();
    const QString login = windowOf(childOf(second_->processId()), 200);
    ASSERT_FALSE(login.isEmpty());
    const std::optional<QString> firstCode = service_->lastCode(testsupport::kDemoPhoneA);
    pause(61'000); // the service sends one code a minute
    const auto newCode = [&] {
        std::optional<QString> code;
        spinUntil([&] { return (code = service_->lastCode(testsupport::kDemoPhoneA)) != firstCode; }, 30'000);
        return code != firstCode ? code : std::nullopt;
    };
    ASSERT_TRUE(testsupport::typePhoneSignIn(x_, login, {.pause = [this](int ms) { pause(ms); }, .code = newCode},
                                             {.pickerSettleMs = 0}));
    ASSERT_TRUE(secondReached("/chat")) << secondOutput_.toStdString();
    pause(2'000);
    const QString second = windowOf(childOf(second_->processId()), 900);
    ASSERT_FALSE(second.isEmpty());
    EXPECT_EQ(storedWith("History tour message 1 of 3000\""), 0) << "the service keeps only the newest for a new device";

    key(second, "ctrl+comma");
    pause(1'500);
    clickMiddle(second, -307, -147); // Devices & privacy
    clickMiddle(second, 110, -86); // Sync history from another device
    pause(1'000);
    clickMiddle(second, 0, -82); // the first row: the device seen last
    clickMiddle(second, 0, 228); // Start sync
    // The question reaches the first program through the service; on a busy machine that takes
    // longer than any fixed pause, and a click before it lands on the chat behind.
    ASSERT_TRUE(logged("[history_sync] consent asked for device ", 60'000)) << secondOutput_.toStdString();
    pause(1'000);
    // The first program's window lies under the second's: Ada brings it up to answer.
    x_.xdotool({"windowactivate", "--sync", first});
    pause(1'000);
    clickMiddle(first, 94, 107); // Send history
    ASSERT_TRUE(logged("[history_sync] consent allowed")) << "the click on \"Send history\" reached the sheet";
    ASSERT_TRUE(spinUntil([&] { return storedWith("History tour message 1 of 3000\"") == 1; }, 120'000))
        << "the oldest message of the tour arrived";
    EXPECT_TRUE(spinUntil([&] { return storedWith("History tour message ") == 3'000; }, 30'000)) << "the whole tour, once each";
}

} // namespace
