/*
 * Checks the two helpers that keep chat work in order: a queue that runs the jobs of one chat one
 * after another while other chats go ahead, and a set of ids that drops its oldest entry when
 * full.
 */
#include "app/features/local_agents/logic/connection/chat_job_chains.h"
#include "app/features/local_agents/logic/connection/capped_id_set.h"

#include "platform/async/completer.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

TEST(ChatJobChainsTest, JobsOfAChatRunInOrderWithoutOverlapAndSurviveAFailure)
{
    ChatJobChains chains;
    QStringList log;
    Completer<> release;
    auto first = [&]() -> Task<void> {
        log << "a1 start";
        // Holds the first job open, so the others must queue behind it.
        co_await release.future();
        log << "a1 end";
        throw std::runtime_error("boom");
    };
    auto second = [&]() -> Task<void> {
        log << "a2";
        co_return;
    };
    auto other = [&]() -> Task<void> {
        log << "b1";
        co_return;
    };
    Task<void> a1 = chains.enqueue("a", first);
    Task<void> a2 = chains.enqueue("a", second);
    Task<void> a3 = chains.enqueue("a", second);
    Task<void> b1 = chains.enqueue("b", other);
    testsupport::runTask(std::move(b1));
    // The running job is not counted, only the two behind it.
    EXPECT_EQ(chains.queued("a"), 2);
    EXPECT_EQ(log, QStringList({"a1 start", "b1"}));
    release.complete();
    testsupport::runTask(std::move(a1));
    testsupport::runTask(std::move(a2));
    testsupport::runTask(std::move(a3));
    EXPECT_EQ(log, QStringList({"a1 start", "b1", "a1 end", "a2", "a2"}));
    EXPECT_EQ(chains.queued("a"), 0);
}

TEST(ChatJobChainsTest, CappedSetForgetsTheOldestFirst)
{
    CappedIdSet seen(512);
    for (int i = 0; i < 512; ++i)
        EXPECT_TRUE(seen.insert(QString::number(i)));
    // A repeated id is refused and does not move to the back, so "0" is still the first to go when
    // "512" arrives.
    EXPECT_FALSE(seen.insert("0"));
    EXPECT_TRUE(seen.insert("512"));
    EXPECT_EQ(seen.size(), 512);
    EXPECT_FALSE(seen.contains("0"));
    EXPECT_TRUE(seen.contains("1"));
    EXPECT_TRUE(seen.insert("0")); // a redelivery after 512 further ids is new again
    for (const int cap : {128, 512}) {
        CappedIdSet s(cap);
        // Inserts cap + 1 ids, one more than fits.
        for (int i = 0; i <= cap; ++i)
            s.insert(QString::number(i));
        EXPECT_EQ(s.size(), cap);
    }
}
