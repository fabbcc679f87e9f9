// The road a newcomer takes, in a real window: Halvorn starts on the splash, lands on the
// welcome page, requests a one-time code from the service, enters it, and the window turns to
// its main mode on "/chat". Runs against the fake service on loopback and a private keyring.
// With HALVORN_SCREENS_DIR set, the screens seen on the way are saved there.
#include "platform/prefs/preference_store.h"
#include "tests/support/x_server_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QSize>

#include <gtest/gtest.h>

using testsupport::FakeChatService;
using testsupport::FakeResponse;
using testsupport::spinUntil;

namespace {

Json roadUser()
{
    return Json{{"id", "u1"}, {"username", "ann"}, {"phone", "+15550100"}, {"email", ""},
                {"avatar_url", ""}, {"type", "human"}, {"nickname", "Ann"}};
}

class SignInRoadTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool", "dbus-run-session", "gnome-keyring-daemon"});
            !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
        ASSERT_TRUE(x_.startWindowManager());
        fake_.rest("POST", "/auth/sms/send").reply(FakeResponse::ok());
        fake_.rest("POST", "/auth/sms/verify")
            .reply(FakeResponse::ok(Json{{"user", roadUser()}, {"access_token", "a1"}, {"refresh_token", "r1"}}));
        fake_.rest("GET", "/users/me").reply(FakeResponse::ok(roadUser()));
    }
    void TearDown() override
    {
        if (halvorn_.state() != QProcess::NotRunning) {
            halvorn_.terminate();
            if (!halvorn_.waitForFinished(10'000)) halvorn_.kill();
            halvorn_.waitForFinished();
        }
    }

    void start(const QString& themeMode)
    {
        QProcessEnvironment env = x_.environment();
        env.insert("HALVORN_SERVICE_ORIGIN", fake_.origin());
        const QString prefsFile = env.value("XDG_CONFIG_HOME") + "/Halvorn/Halvorn/preferences.ini";
        QDir().mkpath(QFileInfo(prefsFile).path());
        PreferenceStore(prefsFile).setString("app_theme_mode", themeMode);
        halvorn_.setProcessEnvironment(env);
        halvorn_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&halvorn_, &QProcess::readyRead, [this] { output_ += halvorn_.readAll(); });
        halvorn_.start("bash", {HALVORN_SOURCE_DIR "/scripts/with-keyring.sh", HALVORN_EXECUTABLE});
        ASSERT_TRUE(halvorn_.waitForStarted());
    }
    bool reached(const QString& location)
    {
        const QByteArray line = "[router] location " + location.toUtf8() + "\n";
        return spinUntil([&] { return output_.contains(line); }, 60'000);
    }
    // The main window is the one of real size (the tray icon's window may share the name).
    QString window(int minWidth = 200)
    {
        QString found;
        spinUntil([&] {
            for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).split('\n', Qt::SkipEmptyParts)) {
                if (windowSize(w).width() >= minWidth) found = w;
            }
            return !found.isEmpty();
        }, 60'000);
        return found;
    }
    QSize windowSize(const QString& w)
    {
        const QString geometry = x_.xdotool({"getwindowgeometry", w}).section("Geometry: ", 1).section('\n', 0, 0);
        return QSize(geometry.section('x', 0, 0).toInt(), geometry.section('x', 1, 1).toInt());
    }
    void type(const QString& w, const QString& text)
    {
        // Sent to the focused window as real key events (Qt drops synthetic ones).
        x_.xdotool({"windowactivate", "--sync", w, "type", "--delay", "20", text});
        x_.xdotool({"key", "Return"});
    }
    void saveScreen(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        // Let the last paint reach the screen.
        spinUntil([] { return false; }, 700);
        EXPECT_TRUE(x_.screenshot(dir + "/" + name + ".png"));
    }

    XServer x_;
    FakeChatService fake_;
    QProcess halvorn_;
    QByteArray output_;
};

TEST_P(SignInRoadTest, WelcomeCodeAndMainWindowOnChat)
{
    const QString mode = GetParam();
    start(mode);
    ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
    const QString login = window();
    ASSERT_FALSE(login.isEmpty());
    EXPECT_EQ(windowSize(login), QSize(400, 560)) << "the login window";
    saveScreen("welcome-" + mode);

    type(login, "+15550100");
    ASSERT_TRUE(reached("/auth/verify")) << output_.toStdString();
    EXPECT_EQ(fake_.lastRequest("POST", "/v1/auth/sms/send").json(), (Json{{"phone", "+15550100"}}));

    type(login, "246810");
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    EXPECT_EQ(fake_.lastRequest("POST", "/v1/auth/sms/verify").json(), (Json{{"phone", "+15550100"}, {"code", "246810"}}));
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty()) << "the window turned to its main mode";
    EXPECT_GE(windowSize(main).width(), 900);
    saveScreen("main-" + mode);
}

INSTANTIATE_TEST_SUITE_P(Themes, SignInRoadTest, ::testing::Values("light", "dark"));

} // namespace
