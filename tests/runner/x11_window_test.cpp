// Halvorn on a real X server with a window manager: login window size, hidden start, and what
// closing the window does with and without a tray.
#include "tests/support/x_server_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

// Runs the built Halvorn executable as a child process on an Xvfb display with a window manager
// and judges it from outside: by the windows xdotool finds, a socket entry in the runtime
// directory, and the process's state and exit code. x_ supplies the environment that ties these
// processes to one display, so SetUp brings up the server and window manager before a test calls
// startHalvorn. The order of startTray and startHalvorn is part of what a test checks. Windows and
// sockets appear in their own time, so the single-sample helpers are polled through spinUntil.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool", "wmctrl"}); !absent.isEmpty())
            GTEST_SKIP() << "needs " << absent.toStdString();
        if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
        ASSERT_TRUE(x_.start()) << "Xvfb did not start";
        ASSERT_TRUE(x_.startWindowManager());
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when no process was ever started.
        // The wait after kill() lets the process end while the X server is still up.
        if (halvorn_.state() != QProcess::NotRunning) {
            halvorn_.kill();
            halvorn_.waitForFinished();
        }
    }
    void startHalvorn(const QStringList& args)
    {
        halvorn_.setProcessEnvironment(x_.environment());
        halvorn_.start(HALVORN_EXECUTABLE, args);
        // A failed ASSERT here leaves this helper, not the calling test. waitForStarted covers the
        // launch alone; the window and the socket come later and need their own waits.
        ASSERT_TRUE(halvorn_.waitForStarted());
    }
    // The tray icon's own small window can carry the same name: the main window is the one
    // of real size.
    QString visibleWindowNow()
    {
        // --name takes a regular expression, so the anchors demand the exact title. SkipEmptyParts
        // turns empty output into an empty list instead of one empty window id.
        const QStringList found = x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).split('\n', Qt::SkipEmptyParts);
        for (const QString& window : found) {
            // Cuts "400x560" out of the tool's output, and the part before the x gives 400. Output
            // without a geometry yields 0, so that window is passed over.
            const QString geometry = x_.xdotool({"getwindowgeometry", window}).section("Geometry: ", 1).section('\n', 0, 0);
            if (geometry.section('x', 0, 0).toInt() >= 200) return window;
        }
        return QString();
    }
    // The icon's own window, once docked in the tray (a name search does not find it).
    QString trayIconWindowNow()
    {
        const QStringList found = x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(halvorn_.processId())})
                                      .split('\n', Qt::SkipEmptyParts);
        for (const QString& window : found) {
            const QString size = x_.xdotool({"getwindowgeometry", window}).section("Geometry: ", 1).section('\n', 0, 0);
            // Both sides must fit within 64, which rules out the 400x560 login window of the same
            // process.
            if (size.section('x', 0, 0).toInt() <= 64 && size.section('x', 1, 1).toInt() <= 64) return window;
        }
        return QString();
    }
    QString trayIconWindow()
    {
        // The wait yields just a bool, so the window is looked up once more for its id. After a
        // timeout the result is empty, which callers assert on.
        spinUntil([&] { return !trayIconWindowNow().isEmpty(); }, 30'000);
        return trayIconWindowNow();
    }
    int visibleWindowsOfHalvorn()
    {
        return x_.xdotool({"search", "--onlyvisible", "--pid", QString::number(halvorn_.processId())})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }
    // A loaded machine may take a while to map the window.
    QString visibleWindow()
    {
        spinUntil([&] { return !visibleWindowNow().isEmpty(); }, 30'000);
        return visibleWindowNow();
    }
    // Closes through the window manager, as its close button does (a key press would need the
    // window focused first, and on a loaded machine activation can stall); asks again every
    // couple of seconds while the window is still shown, until done() holds.
    template <typename Pred> bool closeUntil(const QString& window, Pred done)
    {
        x_.closeWindow(window);
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        return spinUntil([&] {
            if (done()) return true;
            // done() is tested first, so no further request goes out once the goal is reached. A
            // process that has dropped its window but is still shutting down gets no second
            // request either.
            if (sinceAsked.elapsed() > 2'000 && !visibleWindowNow().isEmpty()) {
                x_.closeWindow(window);
                sinceAsked.restart();
            }
            return false;
        }, 30'000);
    }
    bool socketOpen()
    {
        // Sockets are listed under QDir::System; a plain file listing would leave them out.
        const QDir run(x_.environment().value("XDG_RUNTIME_DIR"));
        return !run.entryList({"*SingleInstance*"}, QDir::System).isEmpty();
    }
    int startLater(const QStringList& args)
    {
        QProcess later;
        later.setProcessEnvironment(x_.environment());
        later.start(HALVORN_EXECUTABLE, args);
        // -1 covers both a start that failed and one still running after 30 seconds, so a
        // comparison with 0 fails for either.
        return later.waitForFinished(30'000) ? later.exitCode() : -1;
    }

    // Declared before halvorn_ and therefore destroyed after it.
    XServer x_;
    QProcess halvorn_;
};

TEST_F(X11Test, LoginWindowIsShownAt400By560AndCloseWithoutTrayQuits)
{
    // This selection is owned by a tray host on screen 0. With an owner present, closing would
    // hide the window and the expected exit would not come.
    ASSERT_FALSE(x_.selectionOwned("_NET_SYSTEM_TRAY_S0"));
    startHalvorn({});
    const QString window = visibleWindow();
    ASSERT_FALSE(window.isEmpty());
    EXPECT_TRUE(x_.xdotool({"getwindowgeometry", window}).contains("Geometry: 400x560"));
    ASSERT_TRUE(closeUntil(window, [&] { return halvorn_.state() == QProcess::NotRunning; }));
    EXPECT_EQ(halvorn_.exitCode(), 0);
}

TEST_F(X11Test, WithATrayCloseOnlyHidesAndALaterStartBringsTheWindowBack)
{
    if (const QString absent = XServer::missing({"trayer"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    ASSERT_TRUE(x_.startTray()) << "no tray host";
    startHalvorn({});
    const QString window = visibleWindow();
    ASSERT_FALSE(window.isEmpty());
    // The window can show before the socket is there, and the later start needs the socket to
    // reach this process.
    ASSERT_TRUE(spinUntil([&] { return socketOpen(); }, 30'000));

    ASSERT_TRUE(closeUntil(window, [&] { return visibleWindowNow().isEmpty(); })) << "the window is hidden";
    EXPECT_EQ(halvorn_.state(), QProcess::Running) << "the process keeps running in the tray";

    EXPECT_EQ(startLater({}), 0);
    EXPECT_FALSE(visibleWindow().isEmpty()) << "raised again";
    EXPECT_EQ(halvorn_.state(), QProcess::Running);
}

TEST_F(X11Test, AHiddenStartShowsNoWindowUntilALaterStartRaisesIt)
{
    startHalvorn({"--hidden"});
    // With no window to wait for, the socket is the sign that start-up got far enough for the next
    // check to mean something.
    ASSERT_TRUE(spinUntil([&] { return socketOpen(); }, 30'000));
    EXPECT_TRUE(visibleWindowNow().isEmpty());
    EXPECT_EQ(startLater({}), 0);
    EXPECT_FALSE(visibleWindow().isEmpty());
}

TEST_F(X11Test, ATrayHostThatAppearsAfterStartUpGetsTheIcon)
{
    if (const QString absent = XServer::missing({"trayer"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    startHalvorn({});
    const QString window = visibleWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(spinUntil([&] { return socketOpen(); }, 30'000));
    ASSERT_TRUE(x_.startTray()) << "no tray host";
    // The icon must be docked before the close, since without a tray the close ends the process.
    ASSERT_FALSE(trayIconWindow().isEmpty()) << "the icon is docked in the later tray";

    ASSERT_TRUE(closeUntil(window, [&] { return visibleWindowNow().isEmpty(); })) << "the window is hidden";
    EXPECT_EQ(halvorn_.state(), QProcess::Running) << "closing now hides to the tray";
}

TEST_F(X11Test, QuitFromTheTrayMenuEndsWithCodeZeroAndNoSanitizerReport)
{
    if (const QString absent = XServer::missing({"trayer"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    ASSERT_TRUE(x_.startTray()) << "no tray host";
    startHalvorn({});
    ASSERT_FALSE(visibleWindow().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return socketOpen(); }, 30'000));
    const QString icon = trayIconWindow();
    ASSERT_FALSE(icon.isEmpty());

    // The quit item is the menu's last: Up from no selection reaches it.
    const int before = visibleWindowsOfHalvorn();
    x_.xdotool({"mousemove", "--window", icon, "6", "6", "click", "3"});
    // The open menu is one more visible window of the process, so the count taken before the click
    // is the baseline.
    ASSERT_TRUE(spinUntil([&] { return visibleWindowsOfHalvorn() > before; }, 30'000)) << "the menu opens";
    x_.xdotool({"key", "Up", "Return"});
    ASSERT_TRUE(spinUntil([&] { return halvorn_.state() == QProcess::NotRunning; }, 30'000));
    EXPECT_EQ(halvorn_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(halvorn_.exitCode(), 0);
    const QByteArray errors = halvorn_.readAllStandardError();
    EXPECT_FALSE(errors.contains("Sanitizer")) << errors.toStdString();
    // The undefined behaviour sanitizer by default reports a "runtime error" and carries on, so
    // the exit code alone would not show it.
    EXPECT_FALSE(errors.contains("runtime error")) << errors.toStdString();
}

} // namespace
