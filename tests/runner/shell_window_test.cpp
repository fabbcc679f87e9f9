// The desktop shell in a real window against the local service: after a phone sign-in the
// rail switches tabs on clicks (and reloads them), Ctrl+2 and Ctrl+1 switch without the mouse,
// a drag of the list's handle is kept in the preferences, the avatar menu opens, and a link
// handed to a second start reaches the running window. With HALVORN_SCREENS_DIR set, the
// shell's screens are saved there.
#include "platform/prefs/preference_store.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSize>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

using testsupport::FakeChatService;
using testsupport::LocalChatService;
using testsupport::spinUntil;

namespace {

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool", "dbus-run-session", "gnome-keyring-daemon"});
            !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
        ASSERT_TRUE(x_.startWindowManager());
        service_ = std::make_unique<LocalChatService>(fake_, testsupport::LocalServiceOptions{.demo = true});
    }
    void TearDown() override { stop(); }

    void start()
    {
        env_ = x_.environment();
        env_.insert("HALVORN_SERVICE_ORIGIN", fake_.origin());
        env_.remove("LC_ALL");
        env_.insert("LANG", "en_US.UTF-8");
        prefsFile_ = env_.value("XDG_CONFIG_HOME") + "/Halvorn/Halvorn/preferences.ini";
        QDir().mkpath(QFileInfo(prefsFile_).path());
        PreferenceStore(prefsFile_).setString("app_theme_mode", "light");
        QDir().mkpath(env_.value("XDG_DATA_HOME"));
        const QString runtime = env_.value("XDG_RUNTIME_DIR");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        halvorn_ = std::make_unique<QProcess>();
        halvorn_->setProcessEnvironment(env_);
        halvorn_->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(halvorn_.get(), &QProcess::readyRead, [this] { output_ += halvorn_->readAll(); });
        halvorn_->start("dbus-run-session", {"--", "bash", "-c",
                                             "eval \"$(printf '%s\\n' test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)\"; "
                                             "exec \"$0\"",
                                             HALVORN_EXECUTABLE});
        ASSERT_TRUE(halvorn_->waitForStarted());
    }
    void stop()
    {
        if (!halvorn_ || halvorn_->state() == QProcess::NotRunning) return;
        const qint64 session = halvorn_->processId();
        QFile children(QString("/proc/%1/task/%1/children").arg(session));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray& pid : children.readAll().split(' '))
                if (const int child = pid.trimmed().toInt(); child > 0) ::kill(child, SIGTERM);
        }
        if (halvorn_->waitForFinished(10'000)) return;
        halvorn_->terminate();
        if (!halvorn_->waitForFinished(10'000)) halvorn_->kill();
        halvorn_->waitForFinished();
    }
    bool reached(const QString& location, int guardMs = 60'000)
    {
        const QByteArray line = "[router] location " + location.toUtf8() + "\n";
        return spinUntil([&] { return output_.count(line) > seen(location); }, guardMs) && mark(location);
    }
    int seen(const QString& location) const { return reachedCount_.value(location); }
    bool mark(const QString& location)
    {
        reachedCount_[location] = output_.count("[router] location " + location.toUtf8() + "\n");
        return true;
    }
    QString window(int minWidth = 200)
    {
        QString found;
        spinUntil([&] {
            for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).split('\n', Qt::SkipEmptyParts))
                if (windowSize(w).width() >= minWidth) found = w;
            return !found.isEmpty();
        }, 60'000);
        return found;
    }
    QSize windowSize(const QString& w)
    {
        const QString geometry = x_.xdotool({"getwindowgeometry", w}).section("Geometry: ", 1).section('\n', 0, 0);
        return QSize(geometry.section('x', 0, 0).toInt(), geometry.section('x', 1, 1).toInt());
    }
    void type(const QString& w, const QString& text) { x_.xdotool({"windowactivate", "--sync", w, "type", "--delay", "30", text}); }
    void key(const QString& w, const QString& name) { x_.xdotool({"windowactivate", "--sync", w, "key", name}); }
    void click(const QString& w, int x, int y)
    {
        x_.xdotool({"mousemove", "--window", w, QString::number(x), QString::number(y)});
        x_.xdotool({"click", "1"});
    }
    void pause(int ms) { spinUntil([] { return false; }, ms); }
    void saveScreen(const QString& name, int settleMs = 700)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        pause(settleMs);
        EXPECT_TRUE(x_.screenshot(dir + "/" + name + ".png"));
    }
    void signInAsAda()
    {
        ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
        const QString login = window();
        pause(500);
        key(login, "Return");
        pause(800);
        type(login, "5550100001");
        key(login, "Return");
        std::optional<QString> code;
        spinUntil([&] { return (code = service_->lastCode(testsupport::kDemoPhoneA)).has_value(); }, 30'000);
        ASSERT_TRUE(code) << output_.toStdString();
        pause(800);
        type(login, *code);
        ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    }

    XServer x_;
    FakeChatService fake_;
    std::unique_ptr<LocalChatService> service_;
    std::unique_ptr<QProcess> halvorn_;
    QProcessEnvironment env_;
    QByteArray output_;
    QString prefsFile_;
    QHash<QString, int> reachedCount_;
};

// Rail geometry: 48 px of space, then 40-px items 8 px apart, centred in the 72-px rail.
constexpr int kRailX = 36;
int railItemY(int index)
{
    return 48 + 8 + 20 + index * 48;
}

TEST_F(ShellWindowTest, RailClicksShortcutsTheHandleTheAvatarMenuAndAForwardedLink)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(1'500);
    saveScreen("shell-chat-empty");

    const size_t friendLoads = fake_.requests("GET", "/v1/friendships").size();
    click(main, kRailX, railItemY(1));
    ASSERT_TRUE(reached("/contacts")) << output_.toStdString();
    EXPECT_TRUE(spinUntil([&] { return fake_.requests("GET", "/v1/friendships").size() > friendLoads; }))
        << "a rail click reloads the tab";
    // The first friend in the stand-in list selects into the pane.
    click(main, 72 + 160, 44 + 12); // below the 44-px column header
    saveScreen("shell-contacts");

    key(main, "ctrl+1");
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    key(main, "ctrl+2");
    ASSERT_TRUE(reached("/contacts")) << output_.toStdString();
    key(main, "ctrl+shift+1");
    pause(500);
    EXPECT_FALSE(output_.endsWith("[router] location /chat\n")) << "Ctrl+Shift+1 switches nothing";
    key(main, "ctrl+1");
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    pause(500);

    // The handle's left edge is on the list's right edge: rail 72, hairline 1, list 320.
    const int handleX = 72 + 1 + 320 + 7;
    x_.xdotool({"mousemove", "--window", main, QString::number(handleX), "300"});
    x_.xdotool({"mousedown", "1"});
    for (int dx = 10; dx <= 60; dx += 10)
        x_.xdotool({"mousemove", "--window", main, QString::number(handleX + dx), "300"});
    x_.xdotool({"mouseup", "1"});
    EXPECT_TRUE(spinUntil([&] {
        return PreferenceStore(prefsFile_).getDouble("desktop.chatListWidth").value_or(0) == 380.0;
    }, 10'000)) << "the dragged width is kept";

    const QSize size = windowSize(main);
    click(main, kRailX, size.height() - 16 - 24);
    saveScreen("shell-avatar-menu");
    key(main, "Escape");

    // A second start hands its link to the running window, which opens the conversation.
    QProcess second;
    second.setProcessEnvironment(env_);
    second.start(HALVORN_EXECUTABLE, {"halvorn://u/" + testsupport::kShellDemoUserId + "?chat=1&draft=hello"});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0) << "the second start forwards and ends";
    pause(1'500);
    EXPECT_FALSE(output_.contains("[deep_link] unrecognized URI dropped")) << output_.toStdString();
    EXPECT_FALSE(output_.contains("[deep_link] gave up")) << output_.toStdString();
    saveScreen("shell-chat-selected");

    x_.xdotool({"windowsize", main, "700", "640"});
    pause(800);
    saveScreen("shell-narrow");
}

} // namespace
