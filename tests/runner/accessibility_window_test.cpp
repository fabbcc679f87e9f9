// The keyboard's first steps in the real program under a window manager: once signed in, the
// window the user signed in from is the active one and the Chat tab holds the focus, so keys go
// on where the code's last digit left off; a QR sign-in the phone confirms while the user works
// in another program's window leaves that window active.
#include "tests/runner/halvorn_window_fixture.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include <gtest/gtest.h>

using testsupport::spinUntil;

namespace {

class AccessibilityWindowTest : public HalvornWindowTest {
protected:
    QString activeWindow() const { return x_.xdotool({"getactivewindow"}).trimmed(); }
    // Starts the program with its accessibility bridge on, as it is under a screen reader.
    void startReadable()
    {
        start("light", [](QProcessEnvironment& env) { env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"); });
    }
    // What a screen reader reads of the program over the accessibility bus of its session.
    QStringList readOverTheBus()
    {
        const qint64 pid = halvornPid();
        QFile environ(QString("/proc/%1/environ").arg(pid));
        if (pid == 0 || !environ.open(QIODevice::ReadOnly)) return {};
        QProcessEnvironment env = x_.environment();
        for (const QByteArray& entry : environ.readAll().split('\0'))
            if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS=")) env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(entry.mid(entry.indexOf('=') + 1)));
        QProcess reader;
        reader.setProcessEnvironment(env);
        reader.start("/usr/bin/python3", {QStringLiteral(HALVORN_ATSPI_READER), QString::number(pid)});
        if (!reader.waitForFinished(60'000)) return {};
        return QString::fromUtf8(reader.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    static bool bridgeInstalled()
    {
        QProcess probe;
        probe.start("/usr/bin/python3", {"-c", "import pyatspi"});
        return probe.waitForFinished(20'000) && probe.exitCode() == 0 && QFile::exists("/usr/libexec/at-spi-bus-launcher");
    }
    // A key to whatever window the window manager has given the focus, as a keyboard sends it.
    void pressHere(const QString& name)
    {
        x_.xdotool({"key", name});
        pause(300);
    }
};

TEST_F(AccessibilityWindowTest, AfterAPhoneSignInTheMainWindowIsActiveWithTheChatTabFocused)
{
    if (!bridgeInstalled()) GTEST_SKIP() << "the AT-SPI bridge is missing: install at-spi2-core and python3-pyatspi";
    startReadable();
    signInAsAda();
    const QString main = window(900);
    ASSERT_FALSE(main.isEmpty());
    EXPECT_TRUE(spinUntil([&] { return activeWindow() == main; }, 10'000)) << "the active window is " << activeWindow().toStdString();
    pause(1'000);
    // The program itself says so: its frame is active and exactly one object, the Chat tab, has the focus.
    QStringList read;
    EXPECT_TRUE(spinUntil([&] {
        read = readOverTheBus();
        return read.contains("frame\tHalvorn\tactive") && read.filter(QRegularExpression("^focused\t")) == QStringList{"focused\tpage tab\tChat"};
    }, 30'000)) << read.join('\n').toStdString();
    // The Chat tab has the focus: one Tab on is Contacts, and Space opens it.
    pressHere("Tab");
    pressHere("space");
    EXPECT_TRUE(reached("/contacts", 10'000)) << "the keys reached no rail tab:\n" << output_.toStdString();
}

TEST_F(AccessibilityWindowTest, AQrSignInConfirmedWhileAnotherWindowIsActiveLeavesThatWindowActive)
{
    start();
    ASSERT_FALSE(openQrPage().isEmpty()) << output_.toStdString();
    ASSERT_TRUE(spinUntil([&] { return !fake_.requests("POST", "/v1/auth/qr/sessions").empty(); }, 20'000)) << "no QR code asked for";
    // The user turns to another program's window while the phone confirms.
    QProcess other;
    other.setProcessEnvironment(x_.environment());
    other.start("xmessage", {"-name", "elsewhere", "elsewhere"});
    ASSERT_TRUE(other.waitForStarted());
    QString elsewhere;
    ASSERT_TRUE(spinUntil([&] {
        elsewhere = x_.xdotool({"search", "--onlyvisible", "--name", "^elsewhere$"}).section('\n', 0, 0).trimmed();
        return !elsewhere.isEmpty();
    }, 10'000));
    x_.xdotool({"windowactivate", "--sync", elsewhere});
    ASSERT_EQ(activeWindow(), elsewhere);
    QNetworkAccessManager nam;
    QNetworkRequest confirm(QUrl(fake_.origin() + "/v1/dev/qr/confirm-newest"));
    confirm.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(nam.post(confirm, QByteArray("{}")));
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
    ASSERT_FALSE(window(900).isEmpty());
    pause(1'500);
    EXPECT_EQ(activeWindow(), elsewhere) << "the sign-in took the user's window";
    other.kill();
    other.waitForFinished();
}

} // namespace
