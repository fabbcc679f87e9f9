#pragma once
// Halvorn itself in a real window: a private X server with a window manager, the local chat
// service with its demo accounts, and the built program started under its own D-Bus session and
// unlocked keyring. Tests drive it with xdotool and read its log.
//
//   class MyWindowTest : public HalvornWindowTest {};
//   TEST_F(MyWindowTest, Opens) { start(); signInAsAda(); const QString main = window(900); ... }

#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"
#include "tests/support/x_server_fixture.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

class HalvornWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { stop(); }
    // The local service's options; a test class may change them before SetUp.
    virtual testsupport::LocalServiceOptions serviceOptions() const { return {.demo = true}; }

    // Starts Halvorn with a light (or the given) theme in a United States locale; `adjust` changes
    // the environment last. Each start has a runtime folder of its own, so no keyring daemon of an
    // earlier start is found; the keyring itself lives in the X server's home and outlives it.
    // `args` follow the program on its command line (a link, say).
    void start(const QString& themeMode = "light", const std::function<void(QProcessEnvironment&)>& adjust = {},
               const QStringList& args = {});
    // Asks Halvorn (the child of dbus-run-session, which passes no signal on) to end.
    void stop();
    // The running program's own process id (the child of the session wrapper), 0 when none.
    qint64 halvornPid() const;

    bool logged(const QString& part, int guardMs = 30'000);
    // True once the router logged that location once more than when last reached.
    bool reached(const QString& location, int guardMs = 60'000);
    // The main window is the one of real size (the tray icon's window may share the name).
    QString window(int minWidth = 200);
    QSize windowSize(const QString& w);
    // The whole screen and where the window's top-left corner sits in it.
    std::pair<QImage, QPoint> screenAt(const QString& w);
    // Real key events to the focused window (Qt drops synthetic ones).
    void type(const QString& w, const QString& text);
    void key(const QString& w, const QString& name);
    void click(const QString& w, int x, int y, const char* button = "1");
    void pause(int ms);
    // With HALVORN_SCREENS_DIR set, the screen goes there as <name>.png.
    void saveScreen(const QString& name, int settleMs = 700);
    std::optional<QString> codeFor(const QString& who);
    // The phone road with the demo account A's number, ending on "/chat".
    void signInAsAda();
    // Once the realtime link is up the service hands Ada's new device its offline history and
    // keeps each frame until the device has stored it: none kept marks the history stored.
    bool adasHistoryStored(int guardMs = 60'000);
    // From the welcome page, the scan corner: the login window (empty when no welcome page came)
    // turning to its QR page.
    QString openQrPage();
    // Filters the list by the title in its search field and opens the first title found: rows
    // move while rooms open and read, so counting rows is not enough. Returns once the room is
    // shown and its composer has taken the keyboard (when it has one).
    bool openBySearch(const QString& main, const QString& title);
    // The list column under the rail: its header and search field; the first title a search
    // finds sits under the "Titles" caption.
    static constexpr int kFoundRowY = 44 + 44 + 79;

    XServer x_;
    testsupport::FakeChatService fake_;
    std::unique_ptr<testsupport::LocalChatService> service_;
    std::unique_ptr<QProcess> halvorn_;
    QProcessEnvironment env_;
    QByteArray output_;
    QString prefsFile_;

private:
    QHash<QString, int> reachedCount_;
    int starts_ = 0;
};
