/*
 * Drives device registration against a fake service: a listener on deviceRegistrationProvider
 * posts to /v1/devices once a user signs in, and the outcome reaches callers waiting in the
 * coordinator's ensureRegistered. Replies are scripted and the listener is attached before signIn,
 * because sign-in sets off the request. Other tests call DeviceApi directly for the device list,
 * the registration body and removal, or use the coordinator alone with a virtual clock. The rest
 * check platform labels and where a tapped push message leads.
 */
#include "app/core/providers/devices_provider.h"

#include "app/core/providers/push_service.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/device_api.h"
#include "app/core/network/device_id.h"
#include "platform/log/logger.h"
#include "tests/app/core/providers/session_fixture.h"
#include "tests/support/fake_service/pending_call.h"

#include <gtest/gtest.h>

using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::runTask;
using testsupport::spinUntil;

namespace {

// Collects printed log lines for the length of a test, so that tests can check what registration
// reports in the log.
class DevicesTest : public testsupport::SessionFixture {
protected:
    DevicesTest()
    {
        previous = setPrintHook([this](const std::string& line) { printed.push_back(line); });
    }
    // The hook captures this and writes to printed, so the earlier hook must be back before the
    // members are destroyed. The destructor body runs before that, and the base fixture's own
    // teardown then prints through the earlier hook.
    ~DevicesTest() override { setPrintHook(previous); }

    // The value has two layers: no outer value means the provider has not settled, an empty inner
    // one means it settled without a registration, and a filled one holds the id from the server.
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
    // Lets pending work run first, since an empty request list straight after listen would prove
    // nothing.
    testsupport::processEvents(10);
    // The outer optional is filled and the inner one empty: signed out is a settled answer, not a
    // loading state.
    EXPECT_EQ(registration().value(), std::optional<std::optional<QString>>(std::optional<QString>()));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DevicesTest, SignInRegistersWithoutPushTokenAndWakesWaiters)
{
    // The stored id and the id in the reply differ on purpose. The request must carry dev-1, while
    // the provider and the log line must show srv-1.
    prefs->setString("device_id", "dev-1");
    fake.rest("POST", "/devices").reply(FakeResponse::ok({{"device_id", "srv-1"}}));
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    auto coordinator = scope().read(deviceRegistrationCoordinatorProvider);
    // The wait begins while nobody is signed in, so it can end well only through the registration
    // that signIn sets off.
    PendingCall<void> waiter(coordinator->ensureRegistered());

    signIn();
    ASSERT_TRUE(spinUntil([&] { return registration().hasValue() && registration().value()->has_value(); }));
    EXPECT_EQ(**registration().value(), "srv-1");
    const Json body = fake.lastRequest("POST", "/v1/devices").json();
    EXPECT_EQ(body["device_id"], "dev-1");
    EXPECT_EQ(body["platform"], "linux");
    // No push token is known here, and the key is then left out of the body instead of being sent
    // as null or empty.
    EXPECT_FALSE(body.contains("push_token"));
    EXPECT_TRUE(printedLine("[Device] registered srv-1 (push_token=false)"));
    ASSERT_TRUE(waiter.wait());
    EXPECT_FALSE(waiter.failed());
    EXPECT_TRUE(coordinator->registered());

    runTask(auth()->logout(false));
    // Logging out brings the provider back to a settled empty value. The request count below shows
    // that this change posts nothing further.
    ASSERT_TRUE(spinUntil([&] { return registration().hasValue() && !registration().value()->has_value(); }));
    EXPECT_EQ(fake.requests("POST", "/v1/devices").size(), 1u);
}

TEST_F(DevicesTest, FailedRegistrationFailsTheWaitersOnly)
{
    fake.rest("POST", "/devices").reply(FakeResponse::error(50000, "down"));
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    auto coordinator = scope().read(deviceRegistrationCoordinatorProvider);
    // The waiter must exist before signIn, because a failure is handed to those already waiting
    // and is not kept for later callers.
    PendingCall<void> waiter(coordinator->ensureRegistered());
    signIn();
    ASSERT_TRUE(waiter.wait());
    EXPECT_TRUE(waiter.error<ApiException>());
    EXPECT_FALSE(coordinator->registered());
    // rfind with position 0 matches at the start of the line only, so this is a prefix test that
    // leaves the error text after it open.
    EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                            [](const std::string& l) { return l.rfind("[Device] register failed: ", 0) == 0; }));
}

TEST(DeviceCoordinatorTest, WaiterGivesUpAfterTenSeconds)
{
    VirtualClock clock;
    // The virtual clock is in place before ensureRegistered starts to wait, so the ten seconds
    // pass without real time.
    ScopedClock use(clock);
    DeviceRegistrationCoordinator coordinator;
    PendingCall<void> waiter(coordinator.ensureRegistered());
    // Steps to one millisecond before the limit and then onto it: 9999 ms must leave the waiter
    // pending, and 10000 ms must fail it.
    clock.advance(9'999);
    EXPECT_FALSE(waiter.done());
    clock.advance(1);
    ASSERT_TRUE(waiter.wait());
    EXPECT_TRUE(waiter.error<DeviceRegistrationTimeout>());
    // A timeout ends that one wait and not the coordinator. A later report still registers, and a
    // call after it completes at once.
    coordinator.reportRegistered();
    PendingCall<void> later(coordinator.ensureRegistered());
    EXPECT_TRUE(later.done() && !later.failed());
}

TEST_F(DevicesTest, DeviceListPutsCurrentFirstThenMostRecentlySeen)
{
    storeSession();
    // The elements arrive out of order. B leads because it is current, though it has no time. C,
    // seen on the 15th, comes before A, seen on the 14th, and D, with an empty time, goes last.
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
    // Index 2 is A, which came without a platform.
    EXPECT_EQ(devices.at(2).platform, "unknown");
}

TEST_F(DevicesTest, TheDeviceListReadsItsKeysFromTheE2eeObject)
{
    storeSession();
    DeviceApi api(*scope().read(apiClientProvider), *prefs, QString());
    // Fields differ in how strict they are. A numeric registered_at is read as absent, and an
    // element without device_id is skipped, while a wrong type in device_id, e2ee or registered
    // makes the call throw, as the loop below shows.
    fake.rest("GET", "/devices/me").reply(FakeResponse::ok({{"devices",
        {{{"device_id", "A"}, {"registered_at", 1765000000}, {"e2ee", {{"registered", true}, {"ik_fingerprint", "ab12 cd34"}}}},
         {{"platform", "android"}, {"e2ee", {{"registered", true}}}},
         {{"device_id", "B"}, {"registered_at", "2026-12-14T10:00:00Z"}, {"e2ee", Json::object()}},
         {{"device_id", "C"}}}}}));
    const QList<DeviceListItem> devices = runTask(api.listMyDevices());
    ASSERT_EQ(devices.size(), 3) << "only the element without an id is left out";
    EXPECT_EQ(devices[0].deviceId, "A");
    EXPECT_TRUE(devices[0].encryptionRegistered);
    EXPECT_EQ(devices[0].identityKeyFingerprint, "ab12 cd34");
    EXPECT_FALSE(devices[0].registeredAt) << "a time that is no text is absent";
    EXPECT_EQ(devices[1].deviceId, "B");
    EXPECT_TRUE(devices[1].registeredAt);
    EXPECT_FALSE(devices[1].encryptionRegistered);
    EXPECT_FALSE(devices[2].encryptionRegistered) << "no e2ee object counts as an empty one";
    EXPECT_TRUE(devices[2].identityKeyFingerprint.isEmpty());

    // A value of the wrong type fails the whole list.
    for (const Json& bad : {Json{{"device_id", "A"}, {"e2ee", true}}, Json{{"device_id", "A"}, {"e2ee", {{"registered", "yes"}}}},
                            Json{{"device_id", 7}}}) {
        // The bad element stands alone in the list, so nothing but that element can cause the
        // throw.
        fake.rest("GET", "/devices/me").reply(FakeResponse::ok({{"devices", Json::array({bad})}}));
        EXPECT_ANY_THROW(runTask(api.listMyDevices())) << bad.dump();
    }
}

TEST_F(DevicesTest, OneDeviceIdAcrossUsersAndRestarts)
{
    fake.rest("POST", "/devices").reply(FakeResponse::ok());
    ProviderSubscription sub = scope().listen(deviceRegistrationProvider, [](const auto&) {});
    signIn("u1");
    // Waits until the first request has gone out before logging out, so that both sign-ins leave a
    // request to compare.
    ASSERT_TRUE(spinUntil([&] { return fake.requests("POST", "/v1/devices").size() == 1; }));
    runTask(auth()->logout(false));
    signIn("u2");
    ASSERT_TRUE(spinUntil([&] { return fake.requests("POST", "/v1/devices").size() == 2; }));
    const auto sent = fake.requests("POST", "/v1/devices");
    const Json first = sent.at(0).json(), second = sent.at(1).json();
    EXPECT_EQ(first["device_id"].get<std::string>().size(), 36u);
    EXPECT_EQ(first["device_id"], second["device_id"]);
    // A second store on the same file plays the part of a restart. It finds the id only if the
    // first run wrote it to disk and not just to memory.
    PreferenceStore restarted(dir.file("prefs.ini"));
    EXPECT_EQ(json::toStd(getDeviceId(restarted)), first["device_id"].get<std::string>());
}

TEST_F(DevicesTest, TheBodyLeavesOutWhatIsUnknown)
{
    storeSession();
    fake.rest("POST", "/devices").reply(FakeResponse::ok());
    ApiClient& api = *scope().read(apiClientProvider);
    struct Case {
        QString version;
        std::optional<QString> token;
        bool hasVersion;
        bool hasToken;
    };
    // Unknown has two forms for the token: an absent optional and a present but null string both
    // leave push_token out. An empty version likewise drops app_version.
    const Case cases[] = {{"", std::nullopt, false, false}, {"1.4.0+12", QString(), true, false}, {"1.4.0+12", "t1", true, true}};
    for (const Case& c : cases) {
        // The version is fixed when DeviceApi is built, so each row needs its own object. The
        // token is passed with the call.
        DeviceApi devices(api, *prefs, c.version);
        runTask(devices.registerDevice(c.token));
        const Json body = fake.lastRequest("POST", "/v1/devices").json();
        EXPECT_EQ(body["platform"], "linux");
        EXPECT_EQ(body.contains("app_version"), c.hasVersion) << c.version.toStdString();
        EXPECT_EQ(body.contains("push_token"), c.hasToken);
        if (c.hasVersion) EXPECT_EQ(body["app_version"], "1.4.0+12");
    }
}

TEST_F(DevicesTest, RemoveDeviceSendsDeleteAndPassesErrorsOn)
{
    storeSession();
    fake.rest("DELETE", "/devices/dev-2").reply(FakeResponse::ok());
    fake.rest("DELETE", "/devices/dev-3").reply(FakeResponse::error(40400, "no such device"));
    DeviceApi devices(*scope().read(apiClientProvider), *prefs, QString());
    runTask(devices.removeDevice("dev-2"));
    EXPECT_EQ(fake.requests("DELETE", "/v1/devices/dev-2").size(), 1u);
    EXPECT_THROW(runTask(devices.removeDevice("dev-3")), ApiException);
    // For the same id, unregister completes without an error where removeDevice throws, so a
    // caller of unregister cannot learn from it that the device was missing.
    EXPECT_NO_THROW(runTask(devices.unregister("dev-3")));
}

TEST(DevicePlatformLabelTest, KnownCodesGetTheirLabels)
{
    // A code without a label comes back unchanged, as unknown does. A label passed in again, as
    // with Linux, stays the same.
    const std::pair<const char*, const char*> cases[] = {{"android", "Android"}, {"ios", "iOS"},   {"macos", "macOS"},
                                                         {"windows", "Windows"}, {"linux", "Linux"}, {"unknown", "unknown"},
                                                         {"Linux", "Linux"}};
    for (const auto& [code, label] : cases) EXPECT_EQ(devicePlatformLabel(code), label) << code;
}

TEST(DeviceCoordinatorTest, WaitersAreReleasedOrFailedByTheReport)
{
    DeviceRegistrationCoordinator coordinator;
    PendingCall<void> failing(coordinator.ensureRegistered());
    // Fails those waiting now but is not remembered: the next ensureRegistered starts a fresh wait
    // instead of failing at once, and a later success can still release it.
    coordinator.reportFailure(std::make_exception_ptr(std::runtime_error("down")));
    ASSERT_TRUE(failing.wait());
    EXPECT_TRUE(failing.error<std::runtime_error>());
    PendingCall<void> waiting(coordinator.ensureRegistered());
    EXPECT_FALSE(waiting.done()) << "a failure does not register";
    coordinator.reportRegistered();
    ASSERT_TRUE(waiting.wait());
    EXPECT_FALSE(waiting.failed());
}

TEST(PushTapTest, TargetsByEventType)
{
    // Builds a message with its full set of fields, so that a test can remove one and see the
    // effect of that alone. The payload is JSON text inside a string, not a nested object.
    auto push = [](const char* type) {
        return Json{{"v", 1}, {"event_id", "e1"}, {"event_type", type}, {"recipient_user_id", "u1"},
                    {"occurred_at", "2026-12-15T10:00:00Z"}, {"payload", "{}"}};
    };
    EXPECT_EQ(resolveTapTarget(push("friend.profile_updated")), "/contacts");
    EXPECT_EQ(resolveTapTarget(push("moment.comment.replied")), "/moments");
    EXPECT_TRUE(tapNeedsMomentsRefresh(push("moment.comment.replied")));
    EXPECT_EQ(resolveTapTarget(push("message.new")), "/chat");
    // With its event_id a friend event would be expected to lead to the contacts. Without it the
    // message is not taken by its type and falls back to /chat, with no refresh of the moments.
    Json noId = push("friend.added");
    noId.erase("event_id");
    EXPECT_EQ(resolveTapTarget(noId), "/chat");
    EXPECT_FALSE(tapNeedsMomentsRefresh(noId));
}

} // namespace
