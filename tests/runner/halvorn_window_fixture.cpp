/*
 * Runs the Halvorn program on an X server of its own, against a chat service living in the test
 * process, and drives it with xdotool. SetUp brings up the server, window manager and service;
 * start then launches the program, and only after that can windows be found, clicked and typed
 * into. What the program did is read from its log, which collects in output_ while the Qt event
 * loop runs, so waiting for it must keep that loop turning.
 */
#include "tests/runner/halvorn_window_fixture.h"

#include "tests/support/phone_sign_in.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QFileInfo>

#include <signal.h>

using testsupport::spinUntil;

namespace {
constexpr char kCaretPlaced[] = "[composer] caret placed";
} // namespace

void HalvornWindowTest::SetUp()
{
    if (const QString absent = XServer::missing({"Xvfb", "openbox", "xdotool", "dbus-run-session", "gnome-keyring-daemon"});
        !absent.isEmpty())
        GTEST_SKIP() << "needs " << absent.toStdString();
    if (!QFileInfo::exists(HALVORN_EXECUTABLE)) GTEST_SKIP() << "Halvorn is not built";
    ASSERT_TRUE(x_.start()) << "Xvfb did not start";
    ASSERT_TRUE(x_.startWindowManager());
    service_ = std::make_unique<testsupport::LocalChatService>(fake_, serviceOptions());
}

void HalvornWindowTest::start(const QString& themeMode, const std::function<void(QProcessEnvironment&)>& adjust,
                              const QStringList& args)
{
    // Each start gets a runtime folder of its own, ending in -1, -2 and so on, while the X
    // server's folder passed below stays the same.
    const QString runtime = x_.environment().value("XDG_RUNTIME_DIR") + "-" + QString::number(++starts_);
    env_ = x_.programEnvironment(fake_.origin(), x_.folder(), runtime, themeMode);
    // Runs before the preferences path is built, so a changed XDG_CONFIG_HOME is followed.
    if (adjust) adjust(env_);
    prefsFile_ = env_.value("XDG_CONFIG_HOME") + "/Halvorn/Halvorn/preferences.ini";
    // Lines of an earlier start must not satisfy a new wait, and the counts in reachedCount_ refer
    // to this text, so both are cleared together.
    output_.clear();
    reachedCount_.clear();
    halvorn_ = std::make_unique<QProcess>();
    halvorn_->setProcessEnvironment(env_);
    halvorn_->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(halvorn_.get(), &QProcess::readyRead, [this] { output_ += halvorn_->readAll(); });
    halvorn_->start("dbus-run-session", XServer::keyringSession(HALVORN_EXECUTABLE, args));
    ASSERT_TRUE(halvorn_->waitForStarted());
}

// The process held is dbus-run-session, so SIGTERM goes to its direct children first and the
// session can end after them. If it has not ended in 10 seconds it is terminated itself, and
// killed after 10 more.
void HalvornWindowTest::stop()
{
    if (!halvorn_ || halvorn_->state() == QProcess::NotRunning) return;
    const qint64 session = halvorn_->processId();
    QFile children(QString("/proc/%1/task/%1/children").arg(session));
    if (children.open(QIODevice::ReadOnly)) {
        // Splitting can leave an empty piece, which reads as 0; kill with 0 would signal the
        // test's own process group.
        for (const QByteArray& pid : children.readAll().split(' '))
            if (const int child = pid.trimmed().toInt(); child > 0) ::kill(child, SIGTERM);
    }
    if (halvorn_->waitForFinished(10'000)) return;
    halvorn_->terminate();
    if (!halvorn_->waitForFinished(10'000)) halvorn_->kill();
    halvorn_->waitForFinished();
}

// Answers 0 until a direct child of the session runs under the name Halvorn.
qint64 HalvornWindowTest::halvornPid() const
{
    if (!halvorn_) return 0;
    QFile children(QString("/proc/%1/task/%1/children").arg(halvorn_->processId()));
    if (!children.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& pid : children.readAll().split(' ')) {
        QFile comm(QString("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Halvorn") return pid.trimmed().toLongLong();
    }
    return 0;
}

// Searches everything since the last start, so a line logged before the call answers at once.
bool HalvornWindowTest::logged(const QString& part, int guardMs)
{
    return spinUntil([&] { return output_.contains(part.toUtf8()); }, guardMs);
}

// Waits for a visit not yet seen: after one "/chat" has been counted, the next call needs a second
// one.
bool HalvornWindowTest::reached(const QString& location, int guardMs)
{
    // The closing line break keeps "/chat" from matching a longer location such as "/chat/42".
    const QByteArray line = "[router] location " + location.toUtf8() + "\n";
    const int before = reachedCount_.value(location);
    if (!spinUntil([&] { return output_.count(line) > before; }, guardMs)) return false;
    reachedCount_[location] = static_cast<int>(output_.count(line));
    return true;
}

QString HalvornWindowTest::window(int minWidth)
{
    QString found;
    spinUntil([&] {
        // Windows of the same title are told apart by width, so a caller can wait for the wide
        // main window and pass over a narrower one. The answer is empty after a minute without a
        // match.
        for (const QString& w : x_.xdotool({"search", "--onlyvisible", "--name", "^Halvorn$"}).split('\n', Qt::SkipEmptyParts))
            if (windowSize(w).width() >= minWidth) found = w;
        return !found.isEmpty();
    }, 60'000);
    return found;
}

QSize HalvornWindowTest::windowSize(const QString& w)
{
    // "Geometry: 1200x800" gives 1200 by 800; output without that line gives 0 by 0.
    const QString geometry = x_.xdotool({"getwindowgeometry", w}).section("Geometry: ", 1).section('\n', 0, 0);
    return QSize(geometry.section('x', 0, 0).toInt(), geometry.section('x', 1, 1).toInt());
}

std::pair<QImage, QPoint> HalvornWindowTest::screenAt(const QString& w)
{
    // The X server's own folder, which nothing of the program reads.
    const QString shotPath = x_.folder() + "/screen-at.png";
    if (!x_.screenshot(shotPath)) return {};
    // The picture covers the whole screen, so callers add this corner to a position inside the
    // window.
    const QString position = x_.xdotool({"getwindowgeometry", w}).section("Position: ", 1).section(' ', 0, 0);
    return {QImage(shotPath), QPoint(position.section(',', 0, 0).toInt(), position.section(',', 1, 1).toInt())};
}

void HalvornWindowTest::type(const QString& w, const QString& text)
{
    // One xdotool call activates the window, waits for that, and then types, so the first letters
    // are not lost to another window.
    x_.xdotool({"windowactivate", "--sync", w, "type", "--delay", "30", text});
}

void HalvornWindowTest::key(const QString& w, const QString& name) { x_.xdotool({"windowactivate", "--sync", w, "key", name}); }

void HalvornWindowTest::click(const QString& w, int x, int y, const char* button)
{
    x_.xdotool({"mousemove", "--window", w, QString::number(x), QString::number(y)});
    x_.xdotool({"click", button});
}

// The condition is never true, so this lasts the full time while the event loop still gathers
// output and serves requests; a plain sleep would halt both.
void HalvornWindowTest::pause(int ms) { spinUntil([] { return false; }, ms); }

QString HalvornWindowTest::openQrPage()
{
    if (!reached("/welcome")) return {};
    const QString login = window();
    pause(500);
    click(login, 400 - 19 - 12, 18 + 12); // the scan corner
    return login;
}

bool HalvornWindowTest::openBySearch(const QString& main, const QString& title)
{
    // Titles are searched among the listed conversations: none before the first page is in.
    if (!logged("[chats] first page listed", 30'000)) return false;
    click(main, 72 + 1 + 140, 44 + 22);
    pause(300);
    key(main, "ctrl+a"); // typing replaces an earlier search
    type(main, title);
    pause(1'000);
    // Rooms opened earlier logged the same line, so the count is taken before the click and only a
    // rise above it matters.
    const qsizetype placed = output_.count(kCaretPlaced);
    click(main, 72 + 1 + 160, kFoundRowY);
    if (!spinUntil([&] { return output_.contains("title \"" + title.toUtf8() + "\""); }, 10'000)) return false;
    // The room shows after its messages are in and then takes the keyboard: until it has, a
    // click elsewhere (the next search) loses the keyboard to its composer.
    spinUntil([&] { return output_.count(kCaretPlaced) > placed; }, 10'000);
    // The caret wait's result is not used: a room that places no caret costs ten seconds and still
    // counts as opened.
    return true;
}

void HalvornWindowTest::saveScreen(const QString& name, int settleMs)
{
    const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    // Without the variable the settling time is skipped too, so no test may rely on it as a pause.
    if (dir.isEmpty()) return;
    pause(settleMs); // let the last paint reach the screen
    EXPECT_TRUE(x_.screenshot(dir + "/" + name + ".png"));
}

std::optional<QString> HalvornWindowTest::codeFor(const QString& who)
{
    std::optional<QString> code;
    spinUntil([&] { return (code = service_->lastCode(who)).has_value(); }, 30'000);
    return code;
}

// A failed assertion here leaves only this function, so callers must still check what they get
// next, such as the main window.
void HalvornWindowTest::signInAsAda()
{
    ASSERT_TRUE(reached("/welcome")) << output_.toStdString();
    const std::optional<QString> code = testsupport::typePhoneSignIn(
        x_, window(), {.pause = [this](int ms) { pause(ms); }, .code = [this] { return codeFor(testsupport::kDemoPhoneA); }});
    ASSERT_TRUE(code) << output_.toStdString();
    ASSERT_TRUE(reached("/chat")) << output_.toStdString();
}

bool HalvornWindowTest::adasHistoryStored(int guardMs)
{
    const std::optional<QString> ada = service_->userIdByPhone(testsupport::kDemoPhoneA);
    const QByteArray registered = "[Device] registered ";
    if (!ada || !logged(QString::fromLatin1(registered), guardMs)) return false;
    // The device id is the word after the marker, up to the next space.
    const qsizetype at = output_.indexOf(registered) + registered.size();
    const QString device = QString::fromUtf8(output_.mid(at, output_.indexOf(' ', at) - at));
    // The history counts as stored once this device is connected and the service holds nothing
    // more for it.
    return spinUntil([&] { return service_->isConnected(*ada, device) && service_->offlineCount(*ada, device) == 0; }, guardMs);
}
