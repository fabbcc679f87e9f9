// The list behind the real realtime hub on the fake service's "/ws": read marks reach the
// service, and a reconnect after a drop sends the pending mark again.
#include "tests/app/features/chat/logic/chat_list/chat_list_fixture.h"

#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "platform/async/fire_and_forget.h"

#include <QUrl>

namespace chatlisttest {
namespace {

using testsupport::FakeResponse;
using testsupport::runTask;
using testsupport::spinUntil;

class PlainSwitch : public EncryptionSwitch {
public:
    bool isEnabledSync() const override { return false; }
};

class ChatListRealtime : public ChatListFixture {
protected:
    ChatListRealtime()
        : hubProvider("testHub", [this](Ref& ref) {
              WsHubEnvironment env;
              env.currentUserId = [] { return kMe; };
              env.signOut = []() -> Task<void> { co_return; };
              env.ensureValidAccessToken = []() -> Task<bool> { co_return true; };
              env.forceTokenRefresh = []() -> Task<bool> { co_return true; };
              env.readAccessToken = []() -> Task<std::optional<QString>> { co_return QString("tok"); };
              env.deviceId = [] { return QString("dev-1"); };
              env.preferences = [this] { return prefs; };
              env.encryption = std::make_shared<PlainSwitch>();
              env.encryptionEnabled = []() -> Task<bool> { co_return false; };
              env.openChannel = [this] { return openWsChannel(QUrl(fake.wsUrl())); };
              env.random = [] { return 0.5; };
              return std::make_shared<WsNotifier>(ref, std::move(env));
          })
    {
    }
    ~ChatListRealtime() override
    {
        if (hub) hub->disconnect();
        hub.reset();
    }

    std::vector<int64_t> readMarks(testsupport::FakeWsConnection* c) const
    {
        std::vector<int64_t> marks;
        for (const Json& f : c->clientFrames()) {
            if (f.value("event", "") == "message.read") marks.push_back(f["payload"]["last_read_emitted_at"].get<int64_t>());
        }
        return marks;
    }

    NotifierProvider<WsNotifier> hubProvider;
    std::shared_ptr<WsNotifier> hub;
};

TEST_F(ChatListRealtime, MarksReachTheServiceAndThePendingOneIsResentAfterAReconnect)
{
    fake.rest("GET", "/conversations")
        .replies({FakeResponse::ok(page({conversation("c1", "One", "p1")})),
                  FakeResponse::ok(page({conversation("c1", "One", "p1"), conversation("c2", "Two", "p2")}))});
    start({wsSendApiProvider.overrideWith(
        [this](Ref& ref) { return std::shared_ptr<WsSendApi>(ref.read(hubProvider.notifier)); })});
    hub = scope->read(hubProvider.notifier);
    auto notifier = list();
    ASSERT_TRUE(spinUntil([&] { return rowOf("c1") != nullptr; }));

    fireAndForget("test.connect", hub->connect());
    auto* conn = fake.waitForWsConnection(1);
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));

    storeMessage("m1", "c1", "p1", 100);
    runTask(notifier->markChatRead("c1"));
    ASSERT_TRUE(spinUntil([&] { return readMarks(conn) == std::vector<int64_t>{100}; }));

    // A mark inside the window waits; the link drops before the window closes.
    storeMessage("m2", "c1", "p1", 200);
    runTask(notifier->markChatRead("c1"));
    conn->abort();
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::reconnecting; }));
    clock.advance(ChatListNotifier::kReadThrottleMs);
    // The window closed while down; the client's backoff then reconnects on virtual time.
    for (int i = 0; i < 30 && fake.wsConnections().size() < 2; ++i) {
        clock.advance(500);
        spinUntil([&] { return fake.wsConnections().size() >= 2; }, 50);
    }
    auto* again = fake.waitForWsConnection(2);
    ASSERT_TRUE(spinUntil([&] { return hub->state().status == WsConnStatus::connected; }));
    ASSERT_TRUE(spinUntil([&] { return readMarks(again) == std::vector<int64_t>{200}; }));
    EXPECT_EQ(readMarks(conn), std::vector<int64_t>{100});
    // The reconnect also reloads the list (its second page adds c2); that page must land before
    // the scope goes, or the request is left suspended for good.
    EXPECT_TRUE(spinUntil([&] { return rowOf("c2") != nullptr; }));
}

} // namespace
} // namespace chatlisttest
