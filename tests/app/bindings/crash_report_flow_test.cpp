// Crash reporting as the root starts it: a task that fails where nobody waits reaches a stand-in
// ingest with the signed-in user; a web-view creation failure lets the newest console page
// recover and is then dropped as noise.
#include "app/bindings/crash_report_bindings.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/agents_cloud/logic/web_view_creation_guard.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/uncaught_error.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/crash_ingest.h"
#include "tests/support/run_task.h"

#include <stdexcept>

namespace {

using testsupport::processEvents;
using testsupport::spinUntil;

// Runs crash reporting against an ingest the fixture owns, using tasks that fail with nobody
// awaiting them. SetUp starts reporting with the ingest's address, then signs bob in and follows
// his scope, so a report names him while he is signed in. The tests launch failures through
// fireAndForget and spin until the ingest holds the events they expect. Reporting and the
// uncaught-error handler outlive a single test, so TearDown clears both.
Task<void> failing(std::string text)
{
    // The co_return below makes this a coroutine, so the exception ends up in the Task and not at
    // the call that created it.
    if (!text.empty()) throw std::runtime_error(text);
    co_return;
}

class CrashReportFlowTest : public RootScopeFixture {
protected:
    void SetUp() override
    {
        stopCrashReporting();
        startCrashReporting({.dsn = ingest.dsn(), .release = "halvorn@1.4.0+12", .dataDir = home.path()});
        bob = &signIn("u-bob", "d-b1", false);
        bob->keep.push_back(followSignedInUserForCrashReports(*bob->scope));
    }
    void TearDown() override
    {
        // The handler goes before reporting stops, while the ingest member still exists.
        setUncaughtErrorHandler({});
        stopCrashReporting();
    }
    std::vector<QString> sentValues() const
    {
        std::vector<QString> out;
        for (const Json& e : ingest.events) out.push_back(json::toQString(e["exception"]["values"][0].value("value", std::string())));
        return out;
    }

    testsupport::CrashIngest ingest;
    AppAccount* bob = nullptr;
};

TEST_F(CrashReportFlowTest, AFailedDetachedTaskIsReportedForTheSignedInUser)
{
    fireAndForget("test.failing", failing("boom"));
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 1; }));
    EXPECT_EQ(ingest.events[0]["user"], (Json{{"id", "u-bob"}}));
    EXPECT_EQ(ingest.events[0]["exception"]["values"][0]["value"], "boom");
    EXPECT_EQ(ingest.events[0]["release"], "halvorn@1.4.0+12");

    testsupport::runTask(bob->scope->read(authProvider.notifier)->logout(false));
    fireAndForget("test.failing", failing("after sign-out"));
    ASSERT_TRUE(spinUntil([&] { return ingest.events.size() == 2; }));
    // After logout the user key is missing altogether, not present with an empty value.
    EXPECT_FALSE(ingest.events[1].contains("user"));
}

TEST_F(CrashReportFlowTest, TheGuardRecoversTheNewestPageAndTheReportIsDropped)
{
    int older = 0, newer = 0;
    WebViewCreationGuard& guard = WebViewCreationGuard::instance();
    const int64_t first = guard.registerCallback([&] { ++older; });
    const int64_t second = guard.registerCallback([&] { ++newer; });
    fireAndForget("test.webview",
                  failing("PlatformException(java.lang.ClassCastException: WebSettingsWrapper cannot be cast to "
                          "ContentSettingsAdapter)"));
    ASSERT_TRUE(spinUntil([&] { return newer == 1; }));
    EXPECT_EQ(older, 0);
    // This second failure is a marker: once it has arrived, the earlier cast failure has had its
    // chance to show up too.
    fireAndForget("test.failing", failing("unrelated"));
    ASSERT_TRUE(spinUntil([&] { return !ingest.events.empty(); }));
    processEvents(20);
    EXPECT_EQ(sentValues(), std::vector<QString>{"unrelated"}) << "the cast failure is noise";
    EXPECT_EQ(older, 0) << "an unrelated error recovers nothing";
    // The guard is a singleton and both callbacks refer to locals of this test, so they must leave
    // it before the test returns.
    guard.unregisterCallback(first);
    guard.unregisterCallback(second);
}

} // namespace
