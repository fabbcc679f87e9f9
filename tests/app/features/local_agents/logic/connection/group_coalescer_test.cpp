/*
 * Drives the group message coalescer and the group settings cache on a virtual clock, so delays of
 * up to a minute are checked to the millisecond without waiting. Messages go in through accept,
 * timers fire only when a test advances the clock, and finished batches arrive through a callback
 * that records them with their chat id. The tests then read the recorded batches, the buffered
 * count and the number of pending timers. The cache test needs no clock: it hands out fetch
 * generations and applies their results out of order.
 */
#include "app/features/local_agents/logic/connection/group_coalescer.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

AcceptedInbound coalescerMessage(QString id, QStringList mentions = {}, QString chat = QStringLiteral("g1"))
{
    AcceptedInbound m;
    m.messageId = std::move(id);
    m.chatId = std::move(chat);
    m.isGroup = true;
    m.senderId = QStringLiteral("u-peer");
    m.senderName = QStringLiteral("Sam");
    m.text = QStringLiteral("hi");
    m.mentions = std::move(mentions);
    return m;
}

class GroupCoalescerTest : public ::testing::Test {
protected:
    // Reduces one recorded batch to its message ids, in arrival order. The at call throws if that
    // flush never happened, so the tests assert the number of flushes first.
    QStringList idsOf(int flush) const
    {
        QStringList ids;
        for (const AcceptedInbound& m : flushes.at(flush).second)
            ids << m.messageId;
        return ids;
    }

    VirtualClock clock;
    // Declared before the coalescer because members are built in declaration order and destroyed
    // in reverse: the virtual clock is in place for the coalescer's whole life.
    ScopedClock useClock{clock};
    std::vector<std::pair<QString, QList<AcceptedInbound>>> flushes;
    GroupCoalescer coalescer{QStringLiteral("u-agent"), [this](const QString& chat, QList<AcceptedInbound> batch) {
                                 flushes.emplace_back(chat, std::move(batch));
                             }};
};

} // namespace

TEST_F(GroupCoalescerTest, QuietDelayAndCap)
{
    const GroupSettings s;
    // Three messages 4 s apart: one batch 10 s after the third.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(coalescer.accept(coalescerMessage(QString("a%1").arg(i)), s), GateOutcome::enqueued);
        // No advance after the third message, so the clock still stands at its arrival and the
        // next 10'000 ms are measured from there. The flush falls 18 s after the first message,
        // well short of the 30 s cap.
        if (i < 2)
            clock.advance(4'000);
    }
    clock.advance(9'999);
    EXPECT_TRUE(flushes.empty());
    clock.advance(1);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(idsOf(0), QStringList({"a0", "a1", "a2"}));

    // A message every 5 s never goes quiet for 10 s: the cap flushes 30 s after the first.
    flushes.clear();
    const int64_t start = clock.nowMs();
    // Messages arrive at 0, 5, 10, 15, 20 and 25 s. The sixth advance reaches 30 s and flushes
    // those six, while the quiet delay alone would have waited until 35 s. The loop stops there,
    // so no seventh message opens a new batch.
    for (int i = 0; i < 8 && flushes.empty(); ++i) {
        coalescer.accept(coalescerMessage(QString("b%1").arg(i)), s);
        clock.advance(5'000);
    }
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(clock.nowMs() - start, 30'000);
    EXPECT_EQ(idsOf(0).size(), 6);
    EXPECT_EQ(clock.pendingTimers(), 0);

    // A delay above the floor is its own cap.
    flushes.clear();
    GroupSettings slow;
    slow.batchDelaySeconds = 60;
    coalescer.accept(coalescerMessage("c0"), slow);
    clock.advance(59'999);
    EXPECT_TRUE(flushes.empty());
    clock.advance(1);
    EXPECT_EQ(flushes.size(), 1u);
}

TEST_F(GroupCoalescerTest, GatesAndMentions)
{
    GroupSettings muted;
    muted.muted = true;
    // The message mentions the agent itself, which shows that muting is decided before mentions
    // are looked at.
    EXPECT_EQ(coalescer.accept(coalescerMessage("m0", {"u-agent"}), muted), GateOutcome::muted);
    GroupSettings mentionOnly;
    mentionOnly.replyMode = QStringLiteral("mention");
    EXPECT_EQ(coalescer.accept(coalescerMessage("m1", {"u-zed"}), mentionOnly), GateOutcome::notMentioned);
    EXPECT_EQ(coalescer.buffered("g1"), 0);

    // A mention takes the whole buffer with it at once; "all" counts as a mention.
    const GroupSettings s;
    coalescer.accept(coalescerMessage("n0"), s);
    coalescer.accept(coalescerMessage("n1", {"u-zed"}), s);
    EXPECT_EQ(coalescer.accept(coalescerMessage("n2", {"u-agent"}), s), GateOutcome::flushNow);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(idsOf(0), QStringList({"n0", "n1", "n2"}));
    EXPECT_EQ(clock.pendingTimers(), 0);
    // The same mention-only settings turned m1 away, so here it is the "all" mention that opens
    // the gate.
    EXPECT_EQ(coalescer.accept(coalescerMessage("n3", {"all"}), mentionOnly), GateOutcome::flushNow);
    EXPECT_EQ(flushes.size(), 2u);

    // Other conversations keep their own buffers.
    coalescer.accept(coalescerMessage("o0", {}, "g2"), s);
    coalescer.accept(coalescerMessage("o1", {"u-agent"}), s);
    EXPECT_EQ(flushes.back().first, "g1");
    EXPECT_EQ(coalescer.buffered("g2"), 1);
}

TEST_F(GroupCoalescerTest, DropDiscardAndDispose)
{
    const GroupSettings s;
    coalescer.accept(coalescerMessage("d0"), s);
    coalescer.accept(coalescerMessage("d1"), s);
    coalescer.dropMessage("g1", "d0");
    clock.advance(10'000);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(idsOf(0), QStringList({"d1"}));

    // A buffer emptied by drops flushes nothing.
    coalescer.accept(coalescerMessage("d2"), s);
    coalescer.dropMessage("g1", "d2");
    // Long enough to pass both the 10 s delay and the 30 s cap, so a timer left over from d2 would
    // have fired by now.
    clock.advance(30'000);
    EXPECT_EQ(flushes.size(), 1u);

    coalescer.accept(coalescerMessage("x0"), s);
    coalescer.discard("g1");
    EXPECT_EQ(clock.pendingTimers(), 0);
    coalescer.accept(coalescerMessage("y0", {}, "g2"), s);
    // y0 is still waiting in g2 at this point, and dispose must drop it without a last flush.
    coalescer.dispose();
    clock.advance(60'000);
    EXPECT_EQ(flushes.size(), 1u);
}

TEST(GroupSettingsCacheTest, DefaultsAndGenerations)
{
    GroupSettingsCache cache;
    EXPECT_EQ(cache.forChat("g1"), GroupSettings{});
    const int first = cache.beginFetch();
    const int second = cache.beginFetch();
    GroupSettings muted;
    muted.muted = true;
    EXPECT_TRUE(cache.replaceAll(second, {{QStringLiteral("g1"), muted}}));
    // The older pull finishes last and is discarded.
    EXPECT_FALSE(cache.replaceAll(first, {}));
    EXPECT_TRUE(cache.forChat("g1").muted);
    // The generation applied last may be applied again; only older ones are refused. The new map
    // replaces the old one whole, so g1, now absent, falls back to the defaults.
    EXPECT_TRUE(cache.replaceAll(second, {}));
    EXPECT_FALSE(cache.forChat("g1").muted);
}
