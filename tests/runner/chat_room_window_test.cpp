// The chat room in a real window against the local service: after a phone sign-in a
// conversation opens from the list in the right pane with its header and messages, reading
// upwards pages older history in from the local store, and the conversation menu opens. With
// HALVORN_SCREENS_DIR set, the room's screens are saved there.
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

class ChatRoomWindowTest : public ::testing::Test {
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
        const QString prefsFile = env_.value("XDG_CONFIG_HOME") + "/Halvorn/Halvorn/preferences.ini";
        QDir().mkpath(QFileInfo(prefsFile).path());
        PreferenceStore(prefsFile).setString("app_theme_mode", "light");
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
    bool logged(const QString& part, int guardMs = 30'000)
    {
        return spinUntil([&] { return output_.contains(part.toUtf8()); }, guardMs);
    }
    // How many "[chat_room] older history" lines were logged (one per page asked for near the top).
    int olderLines() const { return static_cast<int>(output_.count("[chat_room] older history, ")); }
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
    void click(const QString& w, int x, int y, const char* button = "1")
    {
        x_.xdotool({"mousemove", "--window", w, QString::number(x), QString::number(y)});
        x_.xdotool({"click", button});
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
        ASSERT_TRUE(logged("[router] location /welcome", 60'000)) << output_.toStdString();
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
        ASSERT_TRUE(logged("[router] location /chat\n", 60'000)) << output_.toStdString();
    }
    // Clicks list rows from the top until a room with that title shows.
    bool openRow(const QString& main, const QString& title, int* rowY = nullptr)
    {
        const QByteArray shown = "title \"" + title.toUtf8() + "\"";
        for (int row = 0; row < 8; ++row) {
            click(main, 72 + 1 + 160, kFirstRowY + row * kRowPitch);
            if (spinUntil([&] { return output_.contains(shown); }, 2'500)) {
                if (rowY) *rowY = kFirstRowY + row * kRowPitch;
                return true;
            }
        }
        return false;
    }

    // The list column under the rail: its header and search field, then rows of 68 px.
    static constexpr int kFirstRowY = 44 + 44 + 34;
    static constexpr int kRowPitch = 68;

    XServer x_;
    FakeChatService fake_;
    std::unique_ptr<LocalChatService> service_;
    std::unique_ptr<QProcess> halvorn_;
    QProcessEnvironment env_;
    QByteArray output_;
};

TEST_F(ChatRoomWindowTest, OpensAConversationReadsOlderHistoryAndOpensTheMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500); // the offline history lands in the local store

    ASSERT_TRUE(openRow(main, "Transcript tour")) << output_.toStdString();
    saveScreen("chat-room-group");

    // Never read, the tour opened at its oldest message from others; the round button takes
    // the view to the newest end, and reading upwards from there reaches the older history.
    const QSize size = windowSize(main);
    click(main, size.width() - 36, size.height() - 38);
    pause(800);
    saveScreen("chat-room-newest");
    const int transcriptX = 72 + 1 + 320 + (size.width() - 393) / 2;
    x_.xdotool({"mousemove", "--window", main, QString::number(transcriptX), QString::number(size.height() / 2)});
    const int before = olderLines();
    for (int i = 0; i < 12 && olderLines() == before; ++i) {
        x_.xdotool({"click", "--repeat", "15", "--delay", "15", "4"});
        pause(200);
    }
    EXPECT_TRUE(spinUntil([&] { return olderLines() > before; }, 20'000)) << "the top of the history was reached\n" << output_.toStdString();
    saveScreen("chat-room-older-history");

    // The conversation menu opens at its button in the header's right corner.
    click(main, size.width() - 28, 22);
    EXPECT_TRUE(logged("[chat_room] menu opened")) << output_.toStdString();
    saveScreen("chat-room-menu");
    key(main, "Escape");

    ASSERT_TRUE(openRow(main, "Ben Demo")) << output_.toStdString();
    saveScreen("chat-room-direct");
    if (openRow(main, "Dara Demo")) saveScreen("chat-room-peer-gone", 2'000);
}

// A group's pages open from its row menu: Pin, Mute, Copy name, then "View details".
TEST_F(ChatRoomWindowTest, AGroupsDetailsOpenFromItsRowMenu)
{
    start();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    pause(2'500);
    int rowY = 0;
    ASSERT_TRUE(openRow(main, "Transcript tour", &rowY)) << output_.toStdString();
    const int menuX = 72 + 1 + 160;
    click(main, menuX, rowY, "3");
    pause(600); // the menu fades in
    // Compact rows are 32 px under a 4 px padding; the fourth row's middle.
    click(main, menuX + 40, rowY + 4 + 3 * 32 + 16);
    EXPECT_TRUE(logged("[groups] information page opened", 20'000)) << output_.toStdString();
    saveScreen("group-info-window", 1'500);
}

} // namespace
