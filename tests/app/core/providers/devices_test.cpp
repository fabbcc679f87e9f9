#include "app/core/providers/devices_provider.h"

#include "app/core/providers/push_service.h"
#include "platform/log/logger.h"
#include "tests/app/core/providers/session_fixture.h"
#include "tests/support/fake_service/pending_call.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

class DevicesTest : public testsupport::SessionFixture {
protected:
    DevicesTest()
    {
        previous = setPrintHook([this](const std::string& line) { printed.push_back(line); });
    }
    ~DevicesTest() override { setPrintHook(previous); }

    AsyncValue<std::optional<QString>> registration() { return scope().read(deviceRegistrationProvider); }
    bool printedLine(const std::string& line) const
    {
        return std::find(printed.begin(), printed.end(), line) != printed.end();
    }

    std::vector<std::string> printed;
    PrintHook previous;
};

TEST_F(DevicesTest, SignedOutRegistersNothing)
{
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    testsupport::processEvents(10);
    EXPECT_EQ(registration().value(), std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DevicesTest, SignInRegistersWithoutPushTokenAndWakesWaiters)
{
    prefs->setString("device_id", "dev-1");
    fake.rest("POST", "/devices").reply(FakeResponse::ok({{"device_id", "srv-1"}}));
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    auto coordinator = scope().read(deviceRegistrationCoordinatorProvider);
    PendingCall<void> waiter(coordinator->ensureRegistered());

    signIn();
    ASSERT_TRUE(spinUntil([&] { return registration().hasValue() && registration().value()->has_value(); }));
    EXPECT_EQ(**registration().value(), "srv-1");
    const Json body = fake.lastRequest("POST", "/v1/devices").json();
    EXPECT_EQ(body["device_id"], "dev-1");
    EXPECT_EQ(body["platform"], "windows");
    EXPECT_FALSE(body.contains("push_token"));
    EXPECT_TRUE(printedLine("[Device] registered srv-1 (push_token=false)"));
    ASSERT_TRUE(waiter.wait());
    EXPECT_FALSE(waiter.failed());
    EXPECT_TRUE(coordinator->registered());

    runTask(auth()->logout(false));
    ASSERT_TRUE(spinUntil([&] { return registration().hasValue() && !registration().value()->has_value(); }));
    EXPECT_EQ(fake.requests("POST", "/v1/devices").size(), 1u);
}

TEST_F(DevicesTest, FailedRegistrationFailsTheWaitersOnly)
{
    fake.rest("POST", "/devices").reply(FakeResponse::error(50000, "down"));
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    auto coordinator = scope().read(deviceRegistrationCoordinatorProvider);
    PendingCall<void> waiter(coordinator->ensureRegistered());
    signIn();
    ASSERT_TRUE(waiter.wait());
    EXPECT_TRUE(waiter.error<ApiException>());
    EXPECT_FALSE(coordinator->registered());
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [](const std::string& l) { return l.rfind("[Device] register failed: ", 0) == 0; }));
}

TEST(DeviceCoordinatorTest, WaiterGivesUpAfterTenSeconds)
{
    VirtualClock clock;
    ScopedClock use(clock);
    DeviceRegistrationCoordinator coordinator;
    PendingCall<void> waiter(coordinator.ensureRegistered());
    clock.advance(9'999);
    EXPECT_FALSE(waiter.done());
    clock.advance(1);
    ASSERT_TRUE(waiter.wait());
    EXPECT_TRUE(waiter.error<DeviceRegistrationTimeout>());
    coordinator.reportRegistered();
    PendingCall<void> later(coordinator.ensureRegistered());
    EXPECT_TRUE(later.done() && !later.failed());
}

TEST_F(DevicesTest, DeviceListPutsCurrentFirstThenMostRecentlySeen)
{
    storeSession();
    fake.rest("GET", "/devices/me").reply(FakeResponse::ok({{"devices",
        {{{"device_id", "A"}, {"last_seen_at", "2026-12-14T10:00:00Z"}},
         {{"device_id", "B"}, {"is_current", true}},
         {{"device_id", "C"}, {"last_seen_at", "2026-12-15T10:00:00Z"}, {"platform", "macos"}},
         {{"device_id", "D"}, {"last_seen_at", ""}}}}}));
    ProviderSubscription sub = scope().listen(myDevicesProvider, [](const auto&) {});
    ASSERT_TRUE(spinUntil([&] { return scope().read(myDevicesProvider).hasValue(); }));
    const QList<DeviceListItem> devices = *scope().read(myDevicesProvider).value();
    QStringList order;
    for (const DeviceListItem& d : devices) order << d.deviceId;
    EXPECT_EQ(order, (QStringList{"B", "C", "A", "D"}));
    EXPECT_EQ(devices.at(2).platform, "unknown");
}

TEST(PushTapTest, TargetsByEventType)
{
    auto push = [](const char* type) {
        return Json{{"v", 1}, {"event_id", "e1"}, {"event_type", type}, {"recipient_user_id", "u1"},
                    {"occurred_at", "2026-12-15T10:00:00Z"}, {"payload", "{}"}};
    };
    EXPECT_EQ(resolveTapTarget(push("friend.profile_updated")), "/contacts");
    EXPECT_EQ(resolveTapTarget(push("moment.comment.replied")), "/moments");
    EXPECT_TRUE(tapNeedsMomentsRefresh(push("moment.comment.replied")));
    EXPECT_EQ(resolveTapTarget(push("message.new")), "/chat");
    Json noId = push("friend.added");
    noId.erase("event_id");
    EXPECT_EQ(resolveTapTarget(noId), "/chat");
    EXPECT_FALSE(tapNeedsMomentsRefresh(noId));
}

} // namespace
