// The handler registry, the "notify.signal" router, the notification de-duplicator, the two
// small registries and the notification gate.
#include "app/core/network/hub/handler_registry.h"
#include "app/core/network/hub/live_chat_sink_registry.h"
#include "app/core/network/hub/notification_gate.h"
#include "app/core/network/hub/notify_dedup.h"
#include "app/core/network/hub/notify_signal_router.h"
#include "app/core/network/hub/recall_trace_registry.h"

#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Only the event name is filled in. The registry tests need no more, since they tell frames apart
// by that name alone.
Envelope frame(const char* event)
{
    Envelope e;
    e.event = event;
    return e;
}

// Collects printed lines for as long as it lives, then puts the earlier hook back. The member
// order matters: the vector is built before the initializer of the second member installs a hook
// that writes to it. The hook holds this object's address, so an instance must stay where it was
// created. The tests declare it ahead of the registry, so it also outlives the registry.
struct CapturedLines {
    std::vector<std::string> lines;
    PrintHook previous = setPrintHook([this](const std::string& l) { lines.push_back(l); });
    ~CapturedLines() { setPrintHook(previous); }
};

TEST(HandlerRegistryTest, UnhandledEventsAreCountedPrintedAndHandedOn)
{
    CapturedLines log;
    HandlerRegistry registry;
    std::vector<QString> handedOn;
    registry.onUnhandled = [&](const QString& event, const Envelope&) { handedOn.push_back(event); };
    // The same event goes in twice on one registry, so the printed count must rise from 1 to 2
    // while the callback still receives both frames.
    testsupport::runTask(registry.dispatch(frame("x.new")));
    testsupport::runTask(registry.dispatch(frame("x.new")));
    EXPECT_EQ(handedOn, (std::vector<QString>{"x.new", "x.new"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"WS v2: unhandled event x.new (count=1)",
                                                   "WS v2: unhandled event x.new (count=2)"}));
}

TEST(HandlerRegistryTest, AHandlerErrorIsPrintedAndGoesNoFurther)
{
    CapturedLines log;
    HandlerRegistry registry;
    registry.on("boom", [](Envelope) -> Task<void> {
        throw std::runtime_error("bad frame");
        // Never reached, but its presence makes the lambda a coroutine. Without it the throw would
        // leave the plain call that creates the task, instead of happening inside the task that
        // dispatch has to guard.
        co_return;
    });
    testsupport::runTask(registry.dispatch(frame("boom")));
    ASSERT_EQ(log.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The wording after the prefix is left open, apart from having to contain the exception's
    // text.
    EXPECT_EQ(log.lines[0].rfind("WS v2: handler error for boom: ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("bad frame"), std::string::npos);
}

TEST(HandlerRegistryTest, SecondRegistrationFailsUntilOffOrReset)
{
    HandlerRegistry registry;
    auto nothing = [](Envelope) -> Task<void> { co_return; };
    registry.on("sync.mark", nothing);
    // A plain try block is used because the message is compared as well as the exception type. If
    // nothing is thrown, FAIL ends the test there.
    try {
        registry.on("sync.mark", nothing);
        FAIL() << "registered twice";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "HandlerRegistry: handler already registered for \"sync.mark\". Call reset() before "
                               "re-registering, or use off(\"sync.mark\") first.");
    }
    // The name is free again after off, so the next registration must not throw; an escaping
    // exception would fail the test. The reset then removes a handler that is really present,
    // which gives the last check its meaning.
    registry.off("sync.mark");
    registry.on("sync.mark", nothing);
    registry.reset();
    EXPECT_FALSE(registry.has("sync.mark"));
}

// One signal type with the exact log it must produce. Actions that take an id are logged as
// name:id, so "user:e1" also proves which id was passed.
struct RouterCase {
    const char* type;
    std::vector<std::string> actions;
};

class NotifySignalRouterTest : public ::testing::TestWithParam<RouterCase> {};

TEST_P(NotifySignalRouterTest, RunsTheTypesActionsInOrder)
{
    std::vector<std::string> ran;
    // Both helpers return a callback that outlives the helper call, so the name is captured by
    // value. The log is captured by reference and is declared before the router, which keeps it
    // valid for every callback.
    auto plain = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    auto withId = [&](const char* name) {
        return [&ran, name](const QString& id) { ran.push_back(std::string(name) + ":" + id.toStdString()); };
    };
    NotifySignalRouter router({
        .reloadFriends = plain("friends"),
        .reloadFriendRequests = plain("requests"),
        .invalidateConversation = withId("invalidate"),
        .reloadConversationList = plain("list"),
        .markChatDeleted = withId("deleted"),
        .invalidateUser = withId("user"),
        .reloadMoments = plain("moments"),
        .reconcileGroupMembership = [&ran](QString id) -> Task<void> {
            ran.push_back("reconcile:" + id.toStdString());
            co_return;
        },
    });
    // The id comes first and the type second. Running the task to its end lets the asynchronous
    // reconcile step write its entry before the logs are compared.
    testsupport::runTask(router.dispatch("e1", GetParam().type));
    EXPECT_EQ(ran, GetParam().actions);
}

// The whole log is compared, so an extra, missing or reordered action fails a case. Of the
// membership changes listed, only member_removed also reconciles, and it does so after the
// invalidation. An empty list means that the type must trigger nothing.
INSTANTIATE_TEST_SUITE_P(
    Types, NotifySignalRouterTest,
    ::testing::Values(RouterCase{"friend.added", {"friends"}},
                      RouterCase{"friend.profile_updated", {"friends", "user:e1"}},
                      RouterCase{"user.profile_updated", {"user:e1"}},
                      RouterCase{"friend.removed", {"friends", "list"}},
                      RouterCase{"friend.request", {"requests"}},
                      RouterCase{"conversation.member_left", {"invalidate:e1"}},
                      RouterCase{"conversation.owner_transferred", {"invalidate:e1"}},
                      RouterCase{"conversation.member_added", {"invalidate:e1"}},
                      RouterCase{"conversation.member_removed", {"invalidate:e1", "reconcile:e1"}},
                      RouterCase{"conversation.dissolved", {"deleted:e1", "list"}},
                      RouterCase{"moment.comment.created", {"moments"}},
                      RouterCase{"moment.comment.replied", {"moments"}},
                      RouterCase{"moment.liked", {}}));

TEST(NotifyDedupTest, AdmitsAKeyOncePerWindowAndForgetsTheOldest)
{
    VirtualClock clock;
    ScopedClock useClock(clock);
    NotifyDedup dedup;
    EXPECT_TRUE(dedup.admit("a"));
    EXPECT_FALSE(dedup.admit("a"));
    // Exactly one window after the first admission the key is still refused, so the limit is
    // inclusive. The refused calls must not restart the window either, or the admission one
    // millisecond later would fail.
    clock.advance(NotifyDedup::windowMs);
    EXPECT_FALSE(dedup.admit("a")) << "still inside the window";
    clock.advance(1);
    EXPECT_TRUE(dedup.admit("a")) << "the window has passed";
    // The clock stands still here, so age cannot expire anything. "a" was admitted before these
    // keys, and filling the capacity with newer ones pushes it out. The later check on "255"
    // relies on the loop having reached that number, which takes a capacity of at least 256.
    for (int i = 0; i < int(NotifyDedup::capacity); ++i) dedup.admit(QString::number(i));
    EXPECT_TRUE(dedup.admit("a")) << "evicted as the oldest";
    EXPECT_FALSE(dedup.admit("255"));
}

TEST(RegistriesTest, LiveSinkUnregistersOnlyItsOwnEntryAndRecallsConfirmOnce)
{
    LiveChatSinkRegistry live;
    int a = 0, b = 0;
    // The addresses of two ints stand for two distinct sinks, which avoids building real ones.
    // This holds only while the registry treats the pointers as identities and does not follow
    // them.
    const auto* first = reinterpret_cast<const ChatMessageEventSink*>(&a);
    const auto* second = reinterpret_cast<const ChatMessageEventSink*>(&b);
    live.registerSink("c1", first, [&](const QSet<QString>&) { ++a; });
    // The second sink takes over chat "c1". When the first sink unregisters afterwards, it must
    // not remove its successor, and the count in b shows that the remaining dropper is the second
    // one.
    live.registerSink("c1", second, [&](const QSet<QString>&) { ++b; });
    live.registerSink("", first, [](const QSet<QString>&) {});
    live.unregisterSink("c1", first);
    ASSERT_TRUE(live.dropperFor("c1"));
    live.dropperFor("c1")({"m1"});
    EXPECT_EQ(b, 1);
    live.unregisterSink("c1", second);
    EXPECT_FALSE(live.dropperFor("c1"));

    RecallTraceRegistry recalls;
    int confirmed = 0;
    recalls.registerTrace("c1", [&] { ++confirmed; }, "t1");
    EXPECT_EQ(recalls.chatFor("t1"), QString("c1"));
    // The first confirm runs the callback and drops the trace. The second finds nothing to run, so
    // the count stays at 1 and the chat lookup comes back empty.
    recalls.confirm("t1");
    recalls.confirm("t1");
    EXPECT_EQ(confirmed, 1);
    EXPECT_EQ(recalls.chatFor("t1"), std::nullopt);
}

TEST(NotificationGateTest, BlockedCoversDirectMessagesOnly)
{
    const QSet<QString> blocked{"bad"};
    // A missing conversation type is treated like a direct one, so a blocked sender is held back
    // there too. In a group the same sender does not count as blocked.
    EXPECT_TRUE(incomingBlockedForNotification(blocked, std::nullopt, QString("bad")));
    EXPECT_TRUE(incomingBlockedForNotification(blocked, QString("direct"), QString("bad")));
    EXPECT_FALSE(incomingBlockedForNotification(blocked, QString("group"), QString("bad")));
    EXPECT_FALSE(incomingBlockedForNotification(blocked, QString("direct"), QString("ok")));
    EXPECT_FALSE(incomingBlockedForNotification({}, QString("direct"), QString("bad")));
}

// The defaults describe a message that does notify. Each refusing case changes a single input and
// the expected result, so a failure points at one condition.
struct GateCase {
    const char* name;
    bool stored = false, blocked = false, replaying = false, muted = false;
    std::optional<QString> sender = QString("peer");
    int64_t watermark = 0;
    bool expected = true;
};

class NotifyGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(NotifyGateTest, Decides)
{
    const GateCase& c = GetParam();
    // The message stands at 1000 and must be strictly above the watermark: 999 lets it through,
    // while 1000 does not. The user is "me", which is why the case with that sender is refused.
    EXPECT_EQ(shouldNotifyIncomingMessage(c.stored, c.blocked, c.replaying, QString("me"), 1000, c.muted, c.watermark,
                                          c.sender),
              c.expected);
}

// The last argument takes each test's suffix from the case name. GoogleTest wants these suffixes
// unique and free of spaces and punctuation, so new names must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyGateTest,
    ::testing::Values(GateCase{.name = "Fresh"}, GateCase{.name = "AlreadyStored", .stored = true, .expected = false},
                      GateCase{.name = "Blocked", .blocked = true, .expected = false},
                      GateCase{.name = "Replaying", .replaying = true, .expected = false},
                      GateCase{.name = "Muted", .muted = true, .expected = false},
                      GateCase{.name = "NoSender", .sender = std::nullopt, .expected = false},
                      GateCase{.name = "OwnMessage", .sender = QString("me"), .expected = false},
                      GateCase{.name = "AtTheWatermark", .watermark = 1000, .expected = false},
                      GateCase{.name = "BelowTheWatermark", .watermark = 999}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
