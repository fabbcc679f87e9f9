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
