// The client against a stand-in ingest on loopback: what it posts, for whom and in which
// release, nothing without a DSN, and a fatal error sent at the next start.
#include "app/core/crash_reports/crash_reporting.h"

#include "tests/support/crash_ingest.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

using testsupport::processEvents;
using testsupport::spinUntil;

namespace {

// Runs the crash reporting client against a local ingest and reads back the events it posts.
// start() points the client at the ingest's DSN and a data folder; the tests then capture errors
// and spin the event loop until the posts have arrived. The client is reached through free
// functions and its state is shared by the process, so the fixture stops it before and after each
// test. The fatal case needs child processes that die and leave their reports in a folder, which
// the parent's next start picks up.
class CrashReportingTest : public ::testing::Test {
protected:
    CrashReportingTest() { stopCrashReporting(); }
    // The destructor body runs before the members are destroyed, so the client stops while its
    // folder and the ingest still exist.
    ~CrashReportingTest() override { stopCrashReporting(); }
    bool start(const QString& dataDir = QString())
    {
        // Without an argument the client uses the test's own folder; the fatal test passes one
        // that it shares with its child processes.
        return initSentry({.dsn = ingest.dsn(), .release = "halvorn@1.4.0+12", .dataDir = dataDir.isEmpty() ? dir.path() : dataDir});
    }

    testsupport::TempDir dir;
    testsupport::CrashIngest ingest;
};

TEST_F(CrashReportingTest, WithoutADsnNothingIsSent)
{
    // Among these are an empty text, one that is no URL, one without a key and one whose project
    // is not a number. For each of them the start must report failure and leave reporting off.
    for (const char* dsn : {"", "not a dsn", "https://ingest.example.org/42", "https://key@ingest.example.org/project",
                            "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"}) {
        EXPECT_FALSE(initSentry({.dsn = dsn, .release = "halvorn@1.4.0+12", .dataDir = dir.path()})) << dsn;
        EXPECT_FALSE(crashReportingEnabled()) << dsn;
    }
    // With no client running, setting a user and capturing errors must neither fail nor queue
    // anything.
    setSentryUser(QStringLiteral("u1"));
    captureHandledFailure("qr_login", Json::object(), "status_poll_failed");
    captureUncaughtError(std::make_exception_ptr(std::runtime_error("boom")));
    // Gives the event loop a chance to run, so that a post made by mistake would show up before
    // the check.
    processEvents(20);
    EXPECT_TRUE(ingest.events.empty());
}

TEST_F(CrashReportingTest, AHandledFailureCarriesItsAreaReleaseAndUser)
{
    ASSERT_TRUE(start());
    setSentryUser(QStringLiteral("u1"));
    captureHandledFailure("qr_login", Json{{"error", "timed out reading /home/alice/.cache/x"}}, "status_poll_failed");
    // The post goes out through the event loop, so the test has to keep it turning until the event
    // arrives.
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 1; }));
    const Json& event = ingest.events[0];
    EXPECT_EQ(event["message"]["formatted"], "qr_login: status_poll_failed");
    EXPECT_EQ(event["tags"], (Json{{"handled_failure", "qr_login"}}));
    // The context was passed as a bare string under "error" and arrives wrapped in an object under
    // "value", with the home path masked.
    EXPECT_EQ(event["contexts"]["error"], (Json{{"value", "timed out reading /home/<user>/.cache/x"}}));
    // The capture point's stack, frames of this program's modules.
    const Json& frames = event["threads"]["values"][0]["stacktrace"]["frames"];
    // The check for a non-empty list matters because all_of on the next line is true for an empty
    // range.
    ASSERT_TRUE(frames.is_array() && !frames.empty()) << event.dump();
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](const Json& f) { return f.contains("abs_path"); })) << frames.dump();
    EXPECT_EQ(event["release"], "halvorn@1.4.0+12");
    EXPECT_EQ(event["environment"], "prod");
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["user"], (Json{{"id", "u1"}}));
    EXPECT_TRUE(ingest.authHeaders[0].contains(QByteArray("sentry_key=") + testsupport::CrashIngest::kPublicKey));

    setSentryUser(QStringLiteral(""));
    captureUncaughtError(std::make_exception_ptr(std::runtime_error("boom at /home/alice/x")));
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 2; }));
    EXPECT_FALSE(ingest.events[1].contains("user")) << "an empty id clears the user";
    EXPECT_EQ(ingest.events[1]["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(ingest.events[1]["exception"]["values"][0]["value"], "boom at /home/<user>/x");
    EXPECT_FALSE(ingest.events[1]["exception"]["values"][0]["stacktrace"]["frames"].empty()) << "the capture point's stack";
}

// The two ways a process ends on an error: std::terminate with the error in hand, and an
// exception escaping a Qt event handler, which leaves the event loop uncaught (here at a noexcept
// frame, in the program at main).
TEST_F(CrashReportingTest, AFatalErrorIsWrittenAndSentAtTheNextStart)
{
    // In this style the child starts the test from the top and runs only the death statement it
    // was launched for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child is this program run again; it finds the folder through the environment.
    if (!qEnvironmentVariableIsSet("HALVORN_CRASH_TEST_DIR")) qputenv("HALVORN_CRASH_TEST_DIR", dir.path().toUtf8());
    // The parent sets the variable to its own folder first. A child inherits it and keeps it,
    // although its own fixture has made another folder.
    const QString shared = qEnvironmentVariable("HALVORN_CRASH_TEST_DIR");
    EXPECT_DEATH(
        {
            start(shared);
            try {
                throw std::logic_error("fatal at /home/alice/work");
            } catch (...) {
                std::terminate();
            }
        },
        "");
    EXPECT_DEATH(
        {
            start(shared);
            []() noexcept {
                QEventLoop loop;
                QTimer::singleShot(0, [] { throw std::runtime_error("from a Qt event handler"); });
                loop.exec();
            }();
        },
        "");
    const QStringList waiting = QDir(shared + "/crash_reports").entryList({"*.json"}, QDir::Files);
    // One report for each death, so the second must not overwrite the first.
    ASSERT_EQ(waiting.size(), 2);
    EXPECT_TRUE(ingest.events.empty());

    ASSERT_TRUE(start(shared));
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 2; }));
    // A set, because the order in which the waiting reports are sent is not part of the check.
    std::set<std::string> values;
    for (const Json& event : ingest.events) {
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_FALSE(event["exception"]["values"][0]["stacktrace"]["frames"].empty());
        values.insert(event["exception"]["values"][0]["value"].get<std::string>());
    }
    EXPECT_EQ(values, (std::set<std::string>{"fatal at /home/<user>/work", "from a Qt event handler"}));
    // A report's file may be removed only after the ingest has its event, so the empty folder is
    // waited for as well.
    ASSERT_TRUE(spinUntil([&] { return QDir(shared + "/crash_reports").entryList({"*.json"}, QDir::Files).isEmpty(); }));
    // Left set, the variable would send a repeated run in this process to a folder that no longer
    // exists.
    qunsetenv("HALVORN_CRASH_TEST_DIR");
}

} // namespace
