// Stores arriving together share one write; a deferred store waits for a flush (flushNow: in the
// same turn), for the next store that is not deferred or for a group's worth of deferred stores
// while no write runs; a store that arrives while a write runs
// goes in the next one; each message learns its own outcome; nothing is written once closed.
#include "app/core/network/hub/message_store_queue.h"

#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using testsupport::spinUntil;

namespace {

// Notes every group; refuses the listed ids; may hold a write open until released.
class RecordingStore : public WsMessagePersistence {
public:
    std::vector<std::vector<std::string>> groups;
    std::set<QString> refused;
    std::optional<Completer<void>> hold;

    Task<void> upsertFinalized(Message) override { co_return; }
    Task<std::vector<bool>> upsertFinalizedMany(std::vector<Message> messages) override
    {
        auto& group = groups.emplace_back();
        std::vector<bool> stored;
        for (const Message& m : messages) {
            group.push_back(m.id.toStdString());
            stored.push_back(!refused.contains(m.id));
        }
        if (hold) {
            const Completer<void> wait = *hold;
            co_await wait.future();
        }
        co_return stored;
    }
    Task<bool> existsById(QString) override { co_return false; }
};

Message queuedMessage(const char* id)
{
    Message m;
    m.id = QString::fromLatin1(id);
    m.chatId = QStringLiteral("c1");
    return m;
}

struct Outcomes {
    std::vector<std::optional<bool>> values;
    // Awaits the completer and keeps what it said at `slot`.
    void follow(size_t slot, const Completer<bool>& done)
    {
        if (values.size() <= slot) values.resize(slot + 1);
        fireAndForget("test.outcome", [](Outcomes* self, size_t slot, Completer<bool> done) -> Task<void> {
            const bool stored = co_await done.future();
            self->values[slot] = stored;
        }(this, slot, done));
    }
};

class MessageStoreQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingStore> port = std::make_shared<RecordingStore>();
    std::shared_ptr<WsMessagePersistence> bound = port;
    MessageStoreQueue queue{[this] { return bound; }};
    Outcomes outcomes;

    // Lets the held write end; later writes are no longer held.
    void releaseHeldWrite()
    {
        Completer<void> release = *port->hold;
        port->hold.reset();
        release.complete();
    }
};

TEST_F(MessageStoreQueueTest, StoresOfOneTurnShareOneWriteAndEachLearnsItsOutcome)
{
    port->refused = {"m2"};
    for (const char* id : {"m1", "m2", "m3"}) outcomes.follow(outcomes.values.size(), queue.enqueue(queuedMessage(id)));
    EXPECT_TRUE(port->groups.empty()) << "written at the next turn";
    ASSERT_TRUE(spinUntil([&] { return outcomes.values.back().has_value(); }));
    EXPECT_EQ(port->groups, (std::vector<std::vector<std::string>>{{"m1", "m2", "m3"}}));
    EXPECT_EQ(outcomes.values, (std::vector<std::optional<bool>>{true, false, true}));
}

TEST_F(MessageStoreQueueTest, DeferredStoresWaitForAFlushOrTheNextStoreThatIsNot)
{
    outcomes.follow(0, queue.enqueue(queuedMessage("b1"), true));
    outcomes.follow(1, queue.enqueue(queuedMessage("b2"), true));
    testsupport::processEvents(10);
    EXPECT_TRUE(port->groups.empty());
    EXPECT_EQ(queue.waiting(), 2u);

    outcomes.follow(2, queue.enqueue(queuedMessage("live")));
    ASSERT_TRUE(spinUntil([&] { return outcomes.values[2].has_value(); }));
    EXPECT_EQ(port->groups, (std::vector<std::vector<std::string>>{{"b1", "b2", "live"}}));

    outcomes.follow(3, queue.enqueue(queuedMessage("b3"), true));
    testsupport::processEvents(10);
    EXPECT_EQ(port->groups.size(), 1u);
    queue.flush();
    ASSERT_TRUE(spinUntil([&] { return outcomes.values[3].has_value(); }));
    EXPECT_EQ(port->groups.back(), std::vector<std::string>{"b3"});
    EXPECT_EQ(outcomes.values, (std::vector<std::optional<bool>>{true, true, true, true}));
}

TEST_F(MessageStoreQueueTest, WhatArrivesDuringAWriteGoesInTheNextOne)
{
    port->hold = Completer<void>();
    outcomes.follow(0, queue.enqueue(queuedMessage("m1")));
    ASSERT_TRUE(spinUntil([&] { return port->groups.size() == 1; }));
    for (const char* id : {"m2", "m3"}) outcomes.follow(outcomes.values.size(), queue.enqueue(queuedMessage(id)));
    testsupport::processEvents(10);
    EXPECT_EQ(port->groups.size(), 1u) << "one write at a time";

    releaseHeldWrite();
    ASSERT_TRUE(spinUntil([&] { return outcomes.values[2].has_value(); }));
    EXPECT_EQ(port->groups, (std::vector<std::vector<std::string>>{{"m1"}, {"m2", "m3"}}));
}

// A large batch is written in groups while it is still being handled: the first earlyGroup
// deferred stores begin a write at once, those queued during it wait for the next group.
TEST_F(MessageStoreQueueTest, ABatchWritesAGroupOnceEnoughWaitAndNoWriteRuns)
{
    port->hold = Completer<void>();
    std::vector<std::string> ids;
    for (size_t i = 0; i < MessageStoreQueue::earlyGroup + 3; ++i) ids.push_back("b" + std::to_string(i));
    for (size_t i = 0; i < ids.size(); ++i) {
        outcomes.follow(i, queue.enqueue(queuedMessage(ids[i].c_str()), true));
        if (i + 2 == MessageStoreQueue::earlyGroup) EXPECT_TRUE(port->groups.empty());
    }
    ASSERT_EQ(port->groups.size(), 1u) << "begun in this turn, without a flush";
    EXPECT_EQ(port->groups[0], std::vector<std::string>(ids.begin(), ids.begin() + MessageStoreQueue::earlyGroup));
    EXPECT_EQ(queue.waiting(), 3u);

    releaseHeldWrite();
    testsupport::processEvents(10);
    EXPECT_EQ(port->groups.size(), 1u) << "the rest is too few for a group of its own";
    queue.flushNow();
    ASSERT_TRUE(spinUntil([&] { return outcomes.values.back().has_value(); }));
    EXPECT_EQ(port->groups.back(), std::vector<std::string>(ids.end() - 3, ids.end()));
}

TEST_F(MessageStoreQueueTest, FlushNowWritesInThisTurnAndStillOneWriteAtATime)
{
    port->hold = Completer<void>();
    outcomes.follow(0, queue.enqueue(queuedMessage("m1")));
    outcomes.follow(1, queue.enqueue(queuedMessage("b1"), true));
    queue.flushNow();
    EXPECT_EQ(port->groups, (std::vector<std::vector<std::string>>{{"m1", "b1"}})) << "begun before the turn ends";

    // The turn's own start (queued by m1) and a second flushNow find the write running.
    outcomes.follow(2, queue.enqueue(queuedMessage("m2")));
    queue.flushNow();
    testsupport::processEvents(10);
    EXPECT_EQ(port->groups.size(), 1u) << "one write at a time";

    releaseHeldWrite();
    ASSERT_TRUE(spinUntil([&] { return outcomes.values[2].has_value(); }));
    EXPECT_EQ(port->groups, (std::vector<std::vector<std::string>>{{"m1", "b1"}, {"m2"}}));
    EXPECT_EQ(outcomes.values, (std::vector<std::optional<bool>>{true, true, true}));
}

TEST_F(MessageStoreQueueTest, NothingIsStoredWithoutAPortOrOnceClosed)
{
    bound.reset();
    outcomes.follow(0, queue.enqueue(queuedMessage("m1")));
    ASSERT_TRUE(spinUntil([&] { return outcomes.values[0].has_value(); }));
    EXPECT_EQ(outcomes.values[0], false);

    bound = port;
    outcomes.follow(1, queue.enqueue(queuedMessage("m2"), true));
    queue.close();
    outcomes.follow(2, queue.enqueue(queuedMessage("m3")));
    testsupport::processEvents(10);
    EXPECT_EQ(outcomes.values[1], false);
    EXPECT_EQ(outcomes.values[2], false);
    EXPECT_TRUE(port->groups.empty());
}

} // namespace
