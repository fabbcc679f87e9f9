// The media conversation in a real window under Xvfb with openbox: pictures, a grid with its
// caption, a file card and a voice clip show, and a click on the card hands the fetched copy to
// the desktop's handler (a stand-in xdg-open on PATH that records its arguments); a click on a
// picture opens the image viewer, whose arrow and keys step through the conversation's
// pictures. With HALVORN_SCREENS_DIR set, the windows are saved there.
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using testsupport::spinUntil;

TEST(MediaWindowTest, TheConversationShowsAndAFileOpensWithTheDesktopHandler)
{
    if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager());
    testsupport::TempDir dir;
    const QString bin = dir.file("bin");
    const QString record = dir.file("opened.txt");
    QDir().mkpath(bin);
    QFile opener(bin + "/xdg-open");
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The script appends each of its arguments on a line of its own. arg() replaces only %1, so
    // the %s meant for the shell's printf stays, and the single quotes keep a path with spaces in
    // one piece.
    opener.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    opener.close();
    // A lookup on PATH passes over files that are not executable.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QTemporaryDir in the host does not create missing parents, so without this folder the host
    // would exit at once.
    QDir().mkpath(dir.file("tmp"));

    QProcessEnvironment env = x.environment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    // QDir::temp() in the host follows TMPDIR, which puts its caches where the path check at the
    // end expects them.
    env.insert("TMPDIR", dir.file("tmp"));
    env.insert("LANG", "en_US.UTF-8");
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    // output grows only when Qt gets to process the child's pipe, which is why checks on it are
    // wrapped in spinUntil.
    QObject::connect(&host, &QProcess::readyRead, [&] { output += host.readAll(); });
    host.start(MEDIA_WINDOW_HOST, {});
    ASSERT_TRUE(host.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return output.contains("[media-host] card "); }, 60'000)) << output.toStdString();
    // Cuts out the reported line: "[media-host] card 120 560" gives four words, with x in words[2]
    // and y in words[3].
    const QList<QByteArray> words = output.mid(output.indexOf("[media-host] card ")).split('\n').front().split(' ');
    ASSERT_EQ(words.size(), 4);
    QString window;
    spinUntil([&] {
        window = x.xdotool({"search", "--onlyvisible", "--name", "^Media tour$"}).section('\n', 0, 0).trimmed();
        return !window.isEmpty();
    });
    ASSERT_FALSE(window.isEmpty());
    // The condition is never true, so this is a plain wait of 700 ms that still processes events.
    spinUntil([] { return false; }, 700); // the pictures settle
    if (const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !screens.isEmpty()) {
        EXPECT_TRUE(x.screenshot(screens + "/chat-media-window.png"));
    }

    // The host reports positions relative to its window, so the pointer is moved relative to that
    // window and its place on the screen does not matter.
    x.xdotool({"mousemove", "--window", window, QString::fromLatin1(words[2]), QString::fromLatin1(words[3])});
    x.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return output.contains("[media-host] opened"); }, 30'000)) << output.toStdString();
    // The script runs in a process of its own and may write its record after the host has printed
    // its line, so the file needs a second wait.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(record).size() > 0; }, 10'000));
    QFile recorded(record);
    recorded.open(QIODevice::ReadOnly);
    const QString opened = QString::fromUtf8(recorded.readAll()).trimmed();
    EXPECT_TRUE(opened.endsWith("/agenda.pdf")) << opened.toStdString();
    // The desktop handler is given a file address.
    const QUrl openedUrl(opened);
    const QString openedPath = openedUrl.isLocalFile() ? openedUrl.toLocalFile() : opened;
    // Shows that the handler got the fetched copy from the host's own cache folder and not the
    // address on the service.
    EXPECT_TRUE(openedPath.startsWith(dir.file("tmp") + "/media-host-") && openedPath.contains("/open_files/")) << opened.toStdString();
    host.terminate();
    if (!host.waitForFinished(5000)) host.kill();
}

// Follows one viewer through three pictures, by click, key and arrow button. Each step waits for a
// title with a new position, since the output keeps the earlier ones.
TEST(MediaWindowTest, APictureOpensInTheViewerThatStepsThroughTheConversationsPictures)
{
    if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool"}); !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager());
    testsupport::TempDir dir;
    QDir().mkpath(dir.file("tmp"));
    QProcessEnvironment env = x.environment();
    env.insert("TMPDIR", dir.file("tmp"));
    env.insert("LANG", "en_US.UTF-8");
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&host, &QProcess::readyRead, [&] { output += host.readAll(); });
    host.start(MEDIA_WINDOW_HOST, {});
    ASSERT_TRUE(host.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return output.contains("[media-host] picture "); }, 60'000)) << output.toStdString();
    const QList<QByteArray> words = output.mid(output.indexOf("[media-host] picture ")).split('\n').front().split(' ');
    ASSERT_EQ(words.size(), 4);
    const QString window = x.xdotool({"search", "--onlyvisible", "--name", "^Media tour$"}).section('\n', 0, 0).trimmed();
    ASSERT_FALSE(window.isEmpty());

    // The closing line break makes sure the whole title matches and not only its beginning.
    const auto shows = [&](const char* title) { return output.contains(QByteArray("[media-host] viewer ") + title + "\n"); };
    x.xdotool({"mousemove", "--window", window, QString::fromLatin1(words[2]), QString::fromLatin1(words[3])});
    x.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return shows("harbour.jpg · 1/5"); }, 30'000)) << output.toStdString();
    QString viewer;
    ASSERT_TRUE(spinUntil([&] {
        // The .* stands in for the middle dot, which keeps the search pattern plain ASCII.
        viewer = x.xdotool({"search", "--onlyvisible", "--name", "^harbour\\.jpg .*1/5$"}).section('\n', 0, 0).trimmed();
        return !viewer.isEmpty();
    }));
    spinUntil([] { return false; }, 500); // the window manager maps and paints it
    if (const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !screens.isEmpty()) {
        EXPECT_TRUE(x.screenshot(screens + "/chat-image-viewer.png"));
    }

    // The first picture has nothing before it: Left does nothing, Right steps into the grid.
    x.xdotool({"windowactivate", "--sync", viewer});
    x.xdotool({"key", "--window", viewer, "Left"});
    // If Left had wrapped round to 5/5, Right would lead back to 1/5 and the wait for 2/5 would
    // fail.
    x.xdotool({"key", "--window", viewer, "Right"});
    ASSERT_TRUE(spinUntil([&] { return shows("tile.jpg · 2/5"); }, 30'000)) << output.toStdString();
    EXPECT_FALSE(output.contains("· 0/5"));
    // The next arrow sits 16 from the right side, centred below the 40 high toolbar.
    const QString geometry = x.xdotool({"getwindowgeometry", viewer});
    // Takes the size after "Geometry: ", such as "1200x800", which is then split at the x.
    const QString size = geometry.section("Geometry: ", 1).section('\n', 0, 0).trimmed();
    const int width = size.section('x', 0, 0).toInt();
    const int height = size.section('x', 1, 1).toInt();
    // Text that cannot be parsed gives 0, which would put the click below at a negative position.
    ASSERT_GT(width, 100) << geometry.toStdString();
    // For a window of 1200x800 this is x = 1200 - 16 - 18 = 1166 and y = 40 + 760 / 2 = 420.
    x.xdotool({"mousemove", "--window", viewer, QString::number(width - 16 - 18), QString::number(40 + (height - 40) / 2)});
    x.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return shows("tile.jpg · 3/5"); }, 30'000)) << output.toStdString();
    x.xdotool({"key", "--window", viewer, "Escape"});
    // The title begins with tile.jpg at this point, so an empty search result means the viewer is
    // no longer visible.
    ASSERT_TRUE(spinUntil([&] { return x.xdotool({"search", "--onlyvisible", "--name", "^tile.jpg"}).trimmed().isEmpty(); }, 10'000));
    host.terminate();
    if (!host.waitForFinished(5000)) host.kill();
}

} // namespace
