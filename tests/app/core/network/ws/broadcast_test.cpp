// The broadcast streams the realtime client publishes on: order within and across streams,
// delivery on a later turn, nested event loops, taking listeners and cross-thread adds.
#include "app/core/network/ws/broadcast.h"
#include "tests/support/run_task.h"

#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::processEvents;
using testsupport::spinUntil;

TEST(BroadcastTest, ValuesOfAllStreamsArriveInTheOrderAddedAndNeverInsideAdd)
{
    Broadcast<int> numbers;
    Broadcast<std::string> words;
    std::vector<std::string> seen;
    auto a = numbers.listen([&](const int& n) { seen.push_back(std::to_string(n)); });
    auto b = words.listen([&](const std::string& w) { seen.push_back(w); });
    auto c = numbers.listen([&](const int& n) { seen.push_back("again " + std::to_string(n)); });
    numbers.add(1);
    words.add("two");
    numbers.add(3);
    EXPECT_TRUE(seen.empty());
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "again 1", "two", "3", "again 3"}));

    // A value added by a listener waits for a later turn too, behind what was already queued.
    seen.clear();
    auto d = words.listen([&](const std::string& w) {
        if (w == "echo") numbers.add(9);
    });
    words.add("echo");
    numbers.add(4);
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"echo", "4", "again 4", "9", "again 9"}));
}

TEST(BroadcastTest, AListenersNestedEventLoopGetsTheRestInOrderOnce)
{
    Broadcast<int> numbers;
    std::vector<int> seen;
    auto sub = numbers.listen([&](const int& n) {
        seen.push_back(n);
        if (n == 1) spinUntil([&] { return seen.size() >= 3; }, 2'000);
    });
    for (int n = 1; n <= 4; ++n) numbers.add(n);
    processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

TEST(BroadcastTest, ValuesAListenerAddsWhileManyWaitFollowThemOnceEachInOrder)
{
    // Long texts, so a value read from storage that moved would show as garbage.
    const auto text = [](const std::string& what, int n) { return what + " number " + std::to_string(n) + " of the run"; };
    Broadcast<std::string> words;
    std::vector<std::string> seen;
    auto sub = words.listen([&](const std::string& w) {
        seen.push_back(w);
        if (w == text("first", 70))
            for (int i = 1; i <= 200; ++i) words.add(text("then", i));
    });
    std::vector<std::string> expected;
    for (int i = 1; i <= 100; ++i) {
        words.add(text("first", i));
        expected.push_back(text("first", i));
    }
    for (int i = 1; i <= 200; ++i) expected.push_back(text("then", i));
    processEvents();
    EXPECT_EQ(seen, expected);

    // The stream is used again after its queue ran dry.
    seen.clear();
    words.add(text("again", 1));
    processEvents();
    EXPECT_EQ(seen, std::vector<std::string>{text("again", 1)});
}

TEST(BroadcastTest, CancelledAndDestroyedStreamsDeliverNothingMore)
{
    std::vector<int> seen;
    auto stream = std::make_unique<Broadcast<int>>();
    Broadcast<int>::Subscription second;
    auto first = stream->listen([&](const int& n) {
        seen.push_back(n);
        second.cancel(); // a listener cancels the one after it before that one sees the value
    });
    second = stream->listen([&](const int& n) { seen.push_back(100 + n); });
    stream->add(1);
    processEvents();
    EXPECT_EQ(seen, std::vector<int>{1});

    stream->add(2);
    stream.reset();
    processEvents();
    EXPECT_EQ(seen, std::vector<int>{1});
}

// A listener that drops its stream or clears its queue part-way through a run of values added one
// after another ends the run there, and the values of other streams around the run keep their
// places.
TEST(BroadcastTest, AStreamDroppedPartWayThroughARunOfItsValuesDeliversNoMoreOfThem)
{
    std::vector<std::string> seen;
    Broadcast<int> before;
    Broadcast<int> after;
    auto stream = std::make_unique<Broadcast<int>>();
    auto a = before.listen([&](const int& n) { seen.push_back("before " + std::to_string(n)); });
    auto b = after.listen([&](const int& n) { seen.push_back("after " + std::to_string(n)); });
    auto c = stream->listen([&](const int& n) {
        seen.push_back(std::to_string(n));
        if (n == 2) stream.reset();
    });
    before.add(0);
    for (int n = 1; n <= 4; ++n) stream->add(n);
    after.add(5);
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"before 0", "1", "2", "after 5"}));

    seen.clear();
    std::unique_ptr<TurnQueue<int>> queue;
    queue = std::make_unique<TurnQueue<int>>([&](int&& n) {
        seen.push_back("item " + std::to_string(n));
        if (n == 2) {
            queue->clear();
            queue->push(20); // after what was cleared, behind the value added meanwhile
        }
    });
    for (int n = 1; n <= 4; ++n) queue->push(n);
    after.add(6);
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"item 1", "item 2", "after 6", "item 20"}));
}

TEST(BroadcastTest, TheLastTakingListenerGetsTheValueMovedTheOthersCopies)
{
    Broadcast<std::shared_ptr<int>> values;
    std::vector<long> uses;
    std::shared_ptr<int> kept;
    auto viewer = values.listen([&](const std::shared_ptr<int>& v) { uses.push_back(v.use_count()); });
    auto early = values.listenTaking([&](std::shared_ptr<int>&& v) { uses.push_back(v.use_count()); });
    auto last = values.listenTaking([&](std::shared_ptr<int>&& v) { kept = std::move(v); });
    auto value = std::make_shared<int>(7);
    values.add(value);
    value.reset();
    processEvents();
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 7);
    EXPECT_EQ(kept.use_count(), 1); // moved out of the queue, not copied
    EXPECT_EQ(uses, (std::vector<long>{1, 2}));
}

// A producer's items take their turn among the values; what its handler hands over in turn goes
// to the listeners in the item's place, unless values of the stream wait, which it then follows.
TEST(BroadcastTest, TurnQueueItemsAreHandledInTheirPlaceAndHandOverThere)
{
    Broadcast<std::string> words;
    Broadcast<int> numbers;
    std::vector<std::string> seen;
    auto a = words.listen([&](const std::string& w) { seen.push_back(w); });
    auto b = numbers.listen([&](const int& n) { seen.push_back(std::to_string(n)); });
    TurnQueue<std::string> raw([&](std::string&& item) { words.addInTurn("read " + item); });

    words.add("a");
    raw.push("b");
    numbers.add(1);
    raw.push("c");
    EXPECT_TRUE(seen.empty());
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "read b", "1", "read c"}));

    // A value of the stream added after the item was pushed still waits when the item's turn
    // comes: the handed-over value follows it, so the stream's own order holds.
    seen.clear();
    raw.push("d");
    words.add("e");
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"e", "read d"}));

    // Cleared items are never handled; items pushed afterwards are, in their own turns.
    seen.clear();
    raw.push("f");
    raw.clear();
    numbers.add(2);
    raw.push("g");
    processEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "read g"}));
}

TEST(BroadcastTest, ATurnQueueHandlerMayDestroyItsQueue)
{
    std::vector<int> handled;
    std::unique_ptr<TurnQueue<int>> queue;
    queue = std::make_unique<TurnQueue<int>>([&](int&& n) {
        handled.push_back(n);
        queue.reset();
    });
    for (int n = 1; n <= 3; ++n) queue->push(n);
    processEvents();
    EXPECT_EQ(handled, std::vector<int>{1});
}

TEST(BroadcastTest, AValueAddedOnAnotherThreadIsDeliveredOnTheStreamsThread)
{
    Broadcast<int> numbers;
    std::vector<int> seen;
    QThread* deliveredOn = nullptr;
    auto sub = numbers.listen([&](const int& n) {
        seen.push_back(n);
        deliveredOn = QThread::currentThread();
    });
    std::unique_ptr<QThread> worker(QThread::create([&] { numbers.add(5); }));
    worker->start();
    worker->wait();
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }, 2'000));
    EXPECT_EQ(seen, std::vector<int>{5});
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

} // namespace
