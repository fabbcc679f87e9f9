// Desktop notifications end to end: a message the hub lets alert, in the background, reaches a
// notification server the test owns on a private session bus; its recall closes it; a click
// raises the window through the runner and opens the conversation through the router.
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/platform_channels/native_channel.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/router/app_router.h"
#include "app/core/router/chat_selection.h"
#include "app/core/shell/tolvek_app.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "tests/app/bindings/root_scope_fixture.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/fake_service/ws_frames.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/run_task.h"

using namespace testsupport;

namespace {

Task<MethodReply> answerNull()
{
    co_return MethodResult::success();
}

class DesktopNotificationFlowTest : public RootScopeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dbus.running()) << "dbus-daemon did not start";
        ASSERT_TRUE(server.registered());
        setRunnerMessenger(&link.app());
        MethodChannel(&link.runner(), NativeChannelNames::window).setMethodCallHandler([this](MethodCall call) {
            windowCalls.append(call.method);
            return answerNull();
        });
        const Json conv = {{"id", "c-ab"},
                           {"type", "direct"},
                           {"title", ""},
                           {"peer", {{"id", "u-alice"}, {"nickname", "Alice & Co"}, {"type", "agent"}}}};
        fake.rest("GET", "/conversations").reply(FakeResponse::ok({{"conversations", Json::array({conv})}, {"next_before", nullptr}}));
        fake.rest("GET", "/conversations/c-ab").reply(FakeResponse::ok({{"conversation", conv}}));
        bob = &signIn("u-bob", "d-b1", false,
                      {desktopNotifierProvider.overrideWithValue(
                           std::make_shared<FreedesktopNotifier>([this] { return client; })),
                       desktopAppForegroundProvider.overrideWithValue(
                           DesktopMessageNotificationService::Foreground([this] { return foreground; }))});
        // Messages of the replay after a connect never alert.
        bob->ws->send(frames::envelope("replay.done"));
        ASSERT_TRUE(spinUntil([&] { return !bob->scope->read(wsProvider.notifier)->inReplayWindow(); }));
        bob->scope->read(chatListProvider.notifier)->load();
        ASSERT_TRUE(spinUntil([&] { return bob->scope->read(chatListProvider).itemsById.contains("c-ab"); }));
    }
    void TearDown() override
    {
        root.reset();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        setRunnerMessenger(nullptr);
    }

    void receive(const std::string& id, const std::string& text)
    {
        Json frame = frames::envelope("message.send", {{"message_id", id},
                                                       {"message_mode", "normal"},
                                                       {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}});
        frame["chat_id"] = "c-ab";
        frame["chat_type"] = "direct";
        relay(alice, frame, *bob);
    }

    PrivateSessionBus dbus;
    FakeNotificationServer server{dbus.connect(QStringLiteral("flow-server"))};
    QDBusConnection client = dbus.connect(QStringLiteral("flow-client"));
    ChannelLink link;
    QStringList windowCalls;
    bool foreground = false;
    AppAccount* bob = nullptr;
    AppAccount alice{"u-alice", "d-a1"};
    std::unique_ptr<TolvekApp> root;
};

TEST_F(DesktopNotificationFlowTest, AMessageInTheBackgroundNotifiesAndItsRecallClosesTheNotification)
{
    foreground = true;
    receive("msg-0", "while you look");
    ASSERT_TRUE(spinUntil([&] {
        return bob->scope->read(chatListProvider).itemsById.value("c-ab").lastMessagePreview == "while you look";
    }));
    foreground = false;
    receive("msg-1", "hello <there>");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 1; }));
    EXPECT_EQ(server.notifies[0].summary, QStringLiteral("Alice & Co")) << "a direct conversation without a title";
    EXPECT_EQ(server.notifies[0].body, QStringLiteral("hello <there>"));

    receive("msg-2", "second");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 2; }));
    EXPECT_EQ(server.notifies[1].replacesId, server.notifies[0].returnedId) << "one per conversation";
    EXPECT_EQ(server.shown.size(), 1);

    Json recall = frames::envelope("message.recall", {{"target_message_id", "msg-1"}});
    recall["chat_id"] = "c-ab";
    recall["trace_id"] = "tr-msg-1";
    relay(alice, recall, *bob);
    ASSERT_TRUE(spinUntil([&] { return server.closeCalls.size() == 1; }));
    EXPECT_TRUE(server.shown.isEmpty()) << "it showed another message of the conversation, and still goes";
    EXPECT_EQ(server.notifies.size(), 2) << "the first message alerted nothing while the window was active";
}

TEST_F(DesktopNotificationFlowTest, AClickRaisesTheWindowAndOpensTheConversation)
{
    root = std::make_unique<TolvekApp>(*bob->scope, RoutePages(), [] { return Brightness::light; });
    root->resize(600, 400);
    receive("msg-1", "hello");
    ASSERT_TRUE(spinUntil([&] { return server.notifies.size() == 1; }));

    server.click(server.notifies[0].returnedId);
    ASSERT_TRUE(spinUntil([&] { return root->router().path() == QStringLiteral("/chat/c-ab"); }));
    EXPECT_EQ(windowCalls.count(QStringLiteral("showMainWindow")), 1) << "raised before the route opens";
    const RouteState& state = root->router().current().state;
    EXPECT_EQ(state.location, QStringLiteral("/chat/c-ab?name=Alice%20%26%20Co&agent=true&group=false&peerId=u-alice"));

    // A conversation that left the list still opens, with an empty name and no peer.
    root->router().go(QStringLiteral("/chat"));
    auto service = bob->scope->read(desktopMessageNotificationProvider);
    emit service->tapped(QStringLiteral("c-gone"));
    ASSERT_TRUE(spinUntil([&] { return root->router().path() == QStringLiteral("/chat/c-gone"); }));
    EXPECT_EQ(root->router().current().state.location, QStringLiteral("/chat/c-gone?name=&agent=false&group=false"));

    // In a wide window the conversation becomes the right pane's selection on "/chat".
    root->resize(1000, 600);
    root->router().go(QStringLiteral("/contacts"));
    emit service->tapped(QStringLiteral("c-ab"));
    ASSERT_TRUE(spinUntil([&] { return bob->scope->read(selectedChatProvider).has_value(); }));
    EXPECT_EQ(root->router().path(), QStringLiteral("/chat"));
    EXPECT_EQ(bob->scope->read(selectedChatProvider)->sessionId, QStringLiteral("c-ab"));
    EXPECT_EQ(bob->scope->read(selectedChatProvider)->name, QStringLiteral("Alice & Co"));
    EXPECT_EQ(windowCalls.count(QStringLiteral("showMainWindow")), 3);
}

} // namespace
