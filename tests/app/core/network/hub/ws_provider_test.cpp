// The application's hub follows the session: signing in connects it, signing out disconnects
// it, and features see its state and send through it.
#include "app/core/providers/ws_provider.h"

#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using testsupport::runTask;
using testsupport::spinUntil;

// Runs the real providers against a fake chat service, with stored credentials that are not yet
// restored. The session therefore starts signed out, and each test decides when to sign in.
class WsProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The credentials are written before the container exists, so a later local restore finds
        // both tokens and the user record.
        runTask(secure->write("access_token", "a1"));
        runTask(secure->write("refresh_token", "r1"));
        const Json user{{"id", "u1"}, {"username", "ann"}, {"nickname", "Ann"}, {"type", "human"}};
        runTask(secure->write("user_json", QString::fromStdString(user.dump())));
        scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            secureStoreProvider.overrideWithValue(secure),
            preferenceStoreProvider.overrideWithValue(prefs),
            apiClientConfigProvider.overrideWithValue(
                testsupport::apiConfigFor(fake)),
            webviewAuthCookieProvider.overrideWith([](Ref&) {
                // The cookie writer completes without doing anything, so session changes in these
                // tests do not touch a web view.
                return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
            }),
            wsEndpointProvider.overrideWithValue(fake.wsUrl()),
        });
    }
    void TearDown() override
    {
        // The container goes first, while the clock, stores and fake service it uses are still
        // alive. Processing events afterwards lets work queued during its destruction run before
        // those members disappear.
        scope.reset();
        testsupport::processEvents();
    }
    WsConnStatus status() { return scope->read(wsConnStateProvider).status; }

    // Members are destroyed in reverse order, so the clock must precede its scope guard and the
    // directory must precede the preference store that keeps a file in it.
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    std::shared_ptr<PreferenceStore> prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ProviderContainer> scope;
};

TEST_F(WsProviderTest, SignInConnectsAndSignOutDisconnects)
{
    // The subscription is held until the test ends, so the connection state has a listener
    // throughout. The listener itself does nothing, because the checks read the state directly.
    auto stateSub = scope->listen(wsConnStateProvider, [](const WsConnState&) {});
    EXPECT_EQ(status(), WsConnStatus::disconnected);
    testsupport::processEvents();
    EXPECT_TRUE(fake.wsConnections().empty()) << "signed out: nothing connects";

    ASSERT_TRUE(runTask(scope->read(authProvider.notifier)->restoreAuthLocal()));
    testsupport::FakeWsConnection* conn = fake.waitForWsConnection(1);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(spinUntil([&] { return status() == WsConnStatus::connected; }));
    // The token in the connect frame must be the access token written during set-up, which ties
    // the connection to the restored session.
    EXPECT_EQ(conn->connectFrame().value()["payload"]["token"], "a1");

    std::shared_ptr<WsSendApi> send = scope->read(wsSendApiProvider);
    ASSERT_TRUE(send->isConnected());
    Envelope typing;
    typing.event = "typing.update";
    typing.chatId = QString("c1");
    send->sendUplink(typing);
    EXPECT_TRUE(conn->waitForClientFrame("typing.update").has_value());

    runTask(scope->read(authProvider.notifier)->logout(false));
    // The client's status and the server's view of the socket can change at different moments, so
    // the wait needs both. The sender obtained before the logout must then report the loss itself.
    ASSERT_TRUE(spinUntil([&] { return status() == WsConnStatus::disconnected && !conn->isOpen(); }));
    EXPECT_FALSE(send->isConnected());
    EXPECT_EQ(fake.wsConnections().size(), 1u) << "one connect per change of the signed-in flag";
}

} // namespace
