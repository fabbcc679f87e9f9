// The media conversation in a real window under Xvfb with openbox: pictures, a grid with its
// caption, a file card and a voice clip show, and a click on the card hands the fetched copy to
// the desktop's handler (a stand-in xdg-open on PATH that records its arguments). With
// HALVORN_SCREENS_DIR set, the window is saved there.
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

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
    opener.write(QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(dir.file("tmp"));

    QProcessEnvironment env = x.environment();
    env.insert("PATH", bin + ":" + env.value("PATH"));
    env.insert("TMPDIR", dir.file("tmp"));
    env.insert("LANG", "en_US.UTF-8");
    QProcess host;
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&host, &QProcess::readyRead, [&] { output += host.readAll(); });
    host.start(MEDIA_WINDOW_HOST, {});
    ASSERT_TRUE(host.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return output.contains("[media-host] card "); }, 60'000)) << output.toStdString();
    const QList<QByteArray> words = output.mid(output.indexOf("[media-host] card ")).split('\n').front().split(' ');
    ASSERT_EQ(words.size(), 4);
    QString window;
    spinUntil([&] {
        window = x.xdotool({"search", "--onlyvisible", "--name", "^Media tour$"}).section('\n', 0, 0).trimmed();
        return !window.isEmpty();
    });
    ASSERT_FALSE(window.isEmpty());
    spinUntil([] { return false; }, 700); // the pictures settle
    if (const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR"); !screens.isEmpty()) {
        EXPECT_TRUE(x.screenshot(screens + "/chat-media-window.png"));
    }

    x.xdotool({"mousemove", "--window", window, QString::fromLatin1(words[2]), QString::fromLatin1(words[3])});
    x.xdotool({"click", "1"});
    ASSERT_TRUE(spinUntil([&] { return output.contains("[media-host] opened"); }, 30'000)) << output.toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(record).size() > 0; }, 10'000));
    QFile recorded(record);
    recorded.open(QIODevice::ReadOnly);
    const QString opened = QString::fromUtf8(recorded.readAll()).trimmed();
    EXPECT_TRUE(opened.endsWith("/agenda.pdf")) << opened.toStdString();
    EXPECT_TRUE(opened.contains(dir.file("tmp") + "/open_files/")) << opened.toStdString();
    host.terminate();
    if (!host.waitForFinished(5000)) host.kill();
}

} // namespace
