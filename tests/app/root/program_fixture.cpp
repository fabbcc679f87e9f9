/*
 * Runs a suite of interface cases in processes of their own and gives those cases the helpers to
 * drive the program. In the parent, a launcher test starts one X server and, for each case of the
 * named suite, a child of the same executable filtered to that case; the fixture's cases skip
 * themselves there. In the child, a case calls startProgram first and signIn next, since the other
 * helpers reach into the window and application these create. Waiting goes through settleUntil and
 * settle, which move a shared virtual clock while the event loop runs, so animations advance
 * without real time passing at the same rate.
 */
#include "tests/app/root/program_fixture.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/shell/tolvek_app.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using namespace testsupport;

namespace {

const char* const kProgramChild = "HALVORN_PROGRAM_CASES_CHILD";

// Needs both the marker and the xcb platform, so a marker set by hand under another platform does
// not start the program.
bool inProgramChild()
{
    return qEnvironmentVariableIsSet(kProgramChild) && QGuiApplication::platformName() == QLatin1String("xcb");
}

// The child ends the way the program does: with the application still running, and without
// tearing down what its threads may still use.
class EndWithTheProgram final : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& tests) override
    {
        // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered test
        // output is written out first.
        std::fflush(nullptr);
        std::_Exit(tests.Passed() ? 0 : 1);
    }
};

// One child: a session bus, an unlocked keyring, private folders and the X server's display.
void runInChild(const QProcessEnvironment& base, const QString& filter)
{
    // Declared before the process, so the folders outlive it and each case starts with an empty
    // home.
    TempDir folders;
    QProcessEnvironment env = base;
    for (const char* name : {"config", "data", "cache", "state", "run"}) QDir().mkpath(folders.file(name));
    // The runtime directory has to be accessible to its owner alone, and it must exist before its
    // permissions can be set.
    QFile::setPermissions(folders.file("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", folders.path());
    env.insert("XDG_CONFIG_HOME", folders.file("config"));
    env.insert("XDG_DATA_HOME", folders.file("data"));
    env.insert("XDG_CACHE_HOME", folders.file("cache"));
    env.insert("XDG_STATE_HOME", folders.file("state"));
    env.insert("XDG_RUNTIME_DIR", folders.file("run"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(kProgramChild, "1");
    // The child runs exactly the one case it is given.
    for (const char* name : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_FILTER"}) env.remove(name);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start("dbus-run-session", XServer::keyringSession(QCoreApplication::applicationFilePath(),
                                                            {"--gtest_filter=" + filter, "--gtest_brief=1"}));
    ASSERT_TRUE(child.waitForStarted());
    // Allows ten minutes of real time. On a timeout the assertion leaves this function only,
    // QProcess's destructor kills the process it started, and the caller goes on to the next case.
    ASSERT_TRUE(spinUntil([&] { return child.state() == QProcess::NotRunning; }, 600'000)) << filter.toStdString();
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << filter.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << filter.toStdString();
}

} // namespace

void runProgramCases(const char* suite)
{
    if (qEnvironmentVariableIsSet(kProgramChild)) GTEST_SKIP() << "the child runs the cases itself";
    const QStringList tools{"Xvfb", "openbox", "xdotool", "dbus-run-session", "gnome-keyring-daemon"};
    if (const QString absent = XServer::missing(tools); !absent.isEmpty()) GTEST_SKIP() << "needs " << absent.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager());
    // A process per case: the program keeps process-wide state (the service origin it read,
    // the stored session), so no case starts where another left off.
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    // The totals count registered cases, including those the parent's own filter leaves out, so
    // running the launcher alone still runs the whole suite.
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& found = *tests.GetTestSuite(i);
        if (QLatin1String(found.name()) != QLatin1String(suite)) continue;
        for (int j = 0; j < found.total_test_count(); ++j) {
            const ::testing::TestInfo& test = *found.GetTestInfo(j);
            // For example, suite "ProfileProgramTest" and case "TheAgentBadgeReadsTheCatalogue"
            // give the filter "ProfileProgramTest.TheAgentBadgeReadsTheCatalogue".
            runInChild(x.environment(), QString("%1.%2").arg(suite, test.name()));
        }
    }
}

ProgramFixture::ProgramFixture()
{
    previousHook_ = setPrintHook([](const std::string&) {});
}

ProgramFixture::~ProgramFixture()
{
    // As in the program, the application lives until the process ends (each case has a process
    // of its own): tearing the scope down under requests still in flight is no path a user takes.
    struct Kept {
        std::unique_ptr<QWidget> window;
        std::unique_ptr<AppRoot> app;
    };
    // Held by a pointer that is never deleted, so static destruction at exit does not reach the
    // windows and applications either.
    static auto* kept = new std::vector<Kept>;
    kept->push_back({std::move(window_), std::move(app_)});
    setPrintHook(previousHook_);
}

void ProgramFixture::SetUp()
{
    // A skip in SetUp keeps the test body from running, so the parent never gets as far as
    // startProgram.
    if (!inProgramChild()) GTEST_SKIP() << "runs in the child with its own session only";
    // The static initialiser registers the listener once per process; the listener list takes
    // ownership of it.
    static const bool ending = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new EndWithTheProgram);
        return true;
    }();
    (void)ending;
}

void ProgramFixture::startProgram()
{
    // A case may create the service itself before this call, for instance with other options; it
    // is then kept.
    if (!service) service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true});
    // What the program falls back to where no scope is at hand, as a user's run command sets it.
    qputenv("HALVORN_SERVICE_ORIGIN", fake.origin().toUtf8());
    window_ = std::make_unique<QWidget>();
    window_->resize(1200, 800);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    app_ = runTask(AppRoot::start({.serviceOrigin = fake.origin()}, window_.get()));
    ASSERT_TRUE(app_ && app_->rootWidget());
}

void ProgramFixture::signIn(const QString& phone)
{
    // Needs startProgram to have run. It takes the real sign-in path: the code is requested first,
    // because the service has none to read back until then.
    std::shared_ptr<AuthNotifier> auth = scope().read(authProvider.notifier);
    const AuthCredential credential = AuthCredential::phone(phone);
    runTask(auth->sendCode(credential));
    const std::optional<QString> code = service->lastCode(phone);
    ASSERT_TRUE(code.has_value()) << "the service printed no code";
    runTask(auth->verifyAndSignIn(credential, *code));
    ASSERT_TRUE(scope().read(authProvider).isAuthenticated);
    ASSERT_TRUE(settleUntil([&] { return router().path().startsWith(app_paths::chat); })) << router().path().toStdString();
}

// Tests the condition before and after each 16 ms step of virtual time. A limit of 2000 allows 125
// steps; after that the clock stands still and the condition is only polled until guardMs runs
// out. Since the condition runs many times, one that clicks must return true as soon as it has
// clicked.
bool ProgramFixture::settleUntil(const std::function<bool()>& done, int64_t maxVirtualMs, int guardMs)
{
    int64_t moved = 0;
    return spinUntil([&] {
        if (done()) return true;
        if (moved < maxVirtualMs) {
            clock.advance(16);
            moved += 16;
        }
        return done();
    }, guardMs);
}

// Ends only when both clocks have moved far enough. Steps are whole, so 300 virtual ms takes 19 of
// them and moves the clock by 304.
void ProgramFixture::settle(int64_t virtualMs, int64_t wallMs)
{
    QElapsedTimer wall;
    wall.start();
    int64_t moved = 0;
    spinUntil([&] {
        if (moved < virtualMs) {
            clock.advance(16);
            moved += 16;
        }
        return moved >= virtualMs && wall.elapsed() >= wallMs;
    });
}

void ProgramFixture::go(const QString& location)
{
    router().go(location);
    ASSERT_TRUE(settleUntil([&] { return root().routerView()->currentPage() && router().current().state.location == location; }));
}

void ProgramFixture::click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

void ProgramFixture::escape()
{
    // With no focused widget the key goes to the window, as QTest needs a widget to send it to.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window(), Qt::Key_Escape);
}

// Clicks the first matching row and returns false when the list is not visible or nothing matches,
// so callers can repeat it inside settleUntil until the list has loaded.
bool ProgramFixture::clickChatListRow(const std::function<bool(const ChatListRow&)>& which)
{
    auto* column = visible<ChatListColumn>();
    if (!column) return false;
    // The cast is unchecked: it holds only while the view uses ChatListModel directly, with no
    // proxy model between.
    const auto& model = *static_cast<const ChatListModel*>(column->listView()->model());
    for (int i = 0; i < model.rowCount(); ++i) {
        if (!which(model.at(i))) continue;
        const QModelIndex index = column->listView()->model()->index(i, 0);
        // Scrolling comes first because visualRect is in viewport coordinates, and a row out of
        // view would put the click outside the viewport.
        column->listView()->scrollTo(index);
        QTest::mouseClick(column->listView()->viewport(), Qt::LeftButton, {}, column->listView()->visualRect(index).center());
        return true;
    }
    return false;
}

ProviderContainer& ProgramFixture::scope() const
{
    // Valid only after startProgram has succeeded; before that app_ is null.
    return app_->scope();
}

TolvekApp& ProgramFixture::root() const
{
    return *app_->rootWidget();
}

AppRouter& ProgramFixture::router() const
{
    return root().router();
}

// Returns an empty string if the agent has not appeared by the time the wait ends, so callers
// should check it.
QString ProgramFixture::demoAgentUserId()
{
    QString id;
    settleUntil([&] {
        // The value read is kept: the list points into it.
        const auto agents = scope().read(myAgentsProvider);
        if (const AgentList* mine = agents.valueOrNull())
            for (const AgentInfo& a : *mine)
                if (a.nickname == QStringLiteral("Demo Agent")) id = a.userId;
        return !id.isEmpty();
    });
    return id;
}

void ProgramFixture::saveScreen(const QString& name)
{
    const QString screens = qEnvironmentVariable("HALVORN_SCREENS_DIR");
    // Without the directory set this returns before settling, so a case must not rely on this call
    // to let time pass.
    if (screens.isEmpty()) return;
    QDir().mkpath(screens);
    // Entrances run on virtual time, the theme's cross-fade on the wall clock: let both end first.
    settle(800, 1'000);
    window_->grab().save(screens + "/" + name + ".png");
}
