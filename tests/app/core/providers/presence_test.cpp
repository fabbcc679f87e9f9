/*
 * Checks presence watching from provider to sent frame and from received frame back to provider.
 * Watchers are provider subscriptions: the first one on a user sends a subscribe frame, and
 * closing the last one starts a linger before the unsubscribe. A recording send API collects the
 * frames, a test provider plays the connection state, and a virtual clock drives the linger and
 * the periodic resync. Incoming frames go through the dispatcher into a bounded cache and on to
 * existing watchers.
 */
#include "app/core/providers/presence_provider.h"

#include "app/core/providers/ws_provider.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace {

// Keeps sent frames instead of sending them. It reports itself as connected at all times, so tests
// change the connection only through `testConnection`.
class RecordingSendApi final : public WsSendApi {
public:
    void sendUplink(const Envelope& e) override { sent.push_back(e); }
    void trackOutbound(const Message&) override {}
    bool isConnected() const override { return true; }
    std::vector<Envelope> sent;
};

// The overridden wsConnStateProvider watches this one, so setting its state reaches everything
// that depends on the connection.
const StateProvider<WsConnState> testConnection{"testConnection", WsConnState{}};

class PresenceTest : public ::testing::Test {
protected:
    PresenceTest()
    {
        previous = setPrintHook([this](const std::string& line) { printed.push_back(line); });
    }
    ~PresenceTest() override
    {
        // The scope goes first, while the clock, the send API and the hook's target all still
        // exist. `printed` is declared after `scope`, so leaving this to the members' own
        // destruction would destroy the line buffer before the scope.
        scope.reset();
        setPrintHook(previous);
    }

    void setConnected(bool on)
    {
        scope->read(testConnection.notifier)->setState(WsConnState{on ? WsConnStatus::connected : WsConnStatus::reconnecting});
    }
    // (event, user id) of every frame sent, then forgets them.
    std::vector<std::pair<QString, QString>> takeFrames()
    {
        std::vector<std::pair<QString, QString>> out;
        for (const Envelope& e : ws->sent) out.emplace_back(e.event, json::toQString(e.payload["user_id"].get<std::string>()));
        ws->sent.clear();
        return out;
    }
    // Runs the event loop, so that work posted by closing a subscription or by a timer is done
    // before the next check. The virtual clock does not move.
    void settle() { testsupport::processEvents(5); }
    Envelope frame(const Json& payload)
    {
        Envelope e;
        e.event = "presence.update";
        e.payload = payload;
        return e;
    }

    // Clock and ScopedClock are declared before the scope, so they are in place when it is built
    // and outlive it.
    VirtualClock clock;
    ScopedClock use{clock};
    std::shared_ptr<RecordingSendApi> ws = std::make_shared<RecordingSendApi>();
    std::unique_ptr<ProviderContainer> scope = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        wsSendApiProvider.overrideWith([this](Ref&) -> std::shared_ptr<WsSendApi> { return ws; }),
        wsConnStateProvider.overrideWith([](Ref& ref) { return ref.watch(testConnection); }),
    });
    std::vector<std::string> printed;
    PrintHook previous;
};

using Frames = std::vector<std::pair<QString, QString>>;

TEST_F(PresenceTest, TwoWatchersOneSubscriptionAndUnsubscribeAfterTheLinger)
{
    ProviderSubscription a = scope->listen(presenceProvider("u1"), [](const Presence&) {});
    ProviderSubscription b = scope->listen(presenceProvider("u1"), [](const Presence&) {});
    // The second watcher of u1 shares the first one's subscription, so there is one frame, not
    // two.
    EXPECT_EQ(takeFrames(), (Frames{{"presence.subscribe", "u1"}}));
    // Opens and closes a watcher on u9 at once, just to get a single subscribe frame whose
    // envelope fields can be checked. This also starts a linger for u9.
    const Envelope first = [&] { scope->listen(presenceProvider("u9"), [](const Presence&) {}).close(); return ws->sent.back(); }();
    EXPECT_EQ(first.version, "2");
    EXPECT_EQ(first.traceId->size(), 36);
    EXPECT_FALSE(first.chatId.has_value());
    ws->sent.clear();

    a.close();
    b.close();
    settle();
    // One millisecond short of the 30 s linger, nothing may be sent; the next advance reaches it
    // exactly.
    clock.advance(29'999);
    settle();
    EXPECT_TRUE(takeFrames().empty());
    clock.advance(1);
    settle();
    // The probe of u9 above lingers the same 30 s.
    EXPECT_EQ(takeFrames(), (Frames{{"presence.unsubscribe", "u9"}, {"presence.unsubscribe", "u1"}}));
}

TEST_F(PresenceTest, WatcherReturningWithinTheLingerSendsNothing)
{
    ProviderSubscription a = scope->listen(presenceProvider("u1"), [](const Presence&) {});
    takeFrames();
    a.close();
    settle();
    clock.advance(20'000);
    ProviderSubscription again = scope->listen(presenceProvider("u1"), [](const Presence&) {});
    // 80 s after the close, far beyond the linger: the returning watcher cancelled the unsubscribe
    // and needed no new subscribe.
    clock.advance(60'000);
    settle();
    EXPECT_TRUE(takeFrames().empty());
}

TEST_F(PresenceTest, ReconnectResubscribesTheSixteenMostRecentlyRegistered)
{
    std::vector<ProviderSubscription> subs;
    for (int i = 0; i < 20; ++i) subs.push_back(scope->listen(presenceProvider(QString("u%1").arg(i)), [](const Presence&) {}));
    // Drops the frames sent while registering, so that the next batch holds only the resync.
    takeFrames();
    setConnected(true);
    const Frames frames = takeFrames();
    ASSERT_EQ(frames.size(), 16u);
    // Of u0 to u19 the four registered first are left out, 20 - 16 = 4. The rest go out in the
    // order they were registered, from u4 to u19.
    EXPECT_EQ(frames.front(), (std::pair<QString, QString>{"presence.subscribe", "u4"}));
    EXPECT_EQ(frames.back().second, "u19");
    EXPECT_NE(std::find(printed.begin(), printed.end(), "[presence] resync skipped 4 over-cap subscription(s)"), printed.end());

    // The periodic resync runs only while connected.
    clock.advance(45'000);
    EXPECT_EQ(takeFrames().size(), 16u);
    setConnected(false);
    clock.advance(45'000);
    EXPECT_TRUE(takeFrames().empty());
}

TEST_F(PresenceTest, FramesFeedTheCacheAndOnlyExistingWatchers)
{
    auto dispatcher = scope->read(presenceDispatcherProvider);
    dispatcher->dispatch(frame({{"user_id", "u1"}, {"online", true}, {"last_seen_at", "2026-12-15T08:00:00Z"}}));
    // A frame for a user nobody watches goes into the cache but must not create the provider.
    EXPECT_FALSE(scope->exists(presenceProvider("u1")));
    ASSERT_TRUE(scope->read(presenceRegistryProvider)->cached("u1"));

    ProviderSubscription a = scope->listen(presenceProvider("u1"), [](const Presence&) {});
    // The new watcher starts from the cached frame and does not have to wait for another one.
    EXPECT_TRUE(scope->read(presenceProvider("u1")).online);
    EXPECT_TRUE(scope->read(presenceProvider("u1")).fromServer);

    dispatcher->dispatch(frame({{"user_id", "u1"}, {"online", false}}));
    EXPECT_FALSE(scope->read(presenceProvider("u1")).online);
    // A frame without a user id is ignored; u1 stays offline although the frame says online.
    dispatcher->dispatch(frame({{"user_id", ""}, {"online", true}}));
    EXPECT_FALSE(scope->read(presenceProvider("u1")).online);
}

TEST_F(PresenceTest, CacheKeepsTheLast128Written)
{
    auto registry = scope->read(presenceRegistryProvider);
    for (int i = 0; i < 128; ++i) registry->writeCache(QString("u%1").arg(i), Presence{.online = true});
    // The 128 entries u0 to u127 fill the cache, with u0 the oldest. Writing u0 again makes u1 the
    // oldest, so adding u128 pushes out u1 and not u0.
    registry->writeCache("u0", Presence{.online = true}); // rewritten: now the newest
    registry->writeCache("u128", Presence{});
    EXPECT_TRUE(registry->cached("u0"));
    EXPECT_FALSE(registry->cached("u1"));
    EXPECT_TRUE(registry->cached("u128"));
}

} // namespace
