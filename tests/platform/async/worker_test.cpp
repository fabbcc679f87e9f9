/*
 * Checks that work handed to runOnWorker runs off the calling thread and that its value or
 * exception comes back to whoever awaits the task.
 */
#include "platform/async/worker.h"

#include "tests/support/run_task.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

TEST(RunOnWorker, ValueComesBackFromAnotherThread)
{
    QThread* ui = QThread::currentThread();
    // Written on the worker and read here, hence atomic; null would mean the work never stored its
    // thread.
    std::atomic<QThread*> ranOn{nullptr};
    QString result = testsupport::runTask(runOnWorker([&] {
        ranOn = QThread::currentThread();
        return QStringLiteral("decoded");
    }));
    EXPECT_EQ(result, "decoded");
    EXPECT_NE(ranOn.load(), nullptr);
    EXPECT_NE(ranOn.load(), ui);
}

TEST(RunOnWorker, ExceptionsOfValueAndVoidWorkAreRethrownInTheAwaiter)
{
    EXPECT_THROW(testsupport::runTask(runOnWorker([]() -> int { throw std::runtime_error("corrupt"); })),
                 std::runtime_error);
    EXPECT_THROW(testsupport::runTask(runOnWorker([] { throw std::invalid_argument("bad path"); })), std::invalid_argument);
    // Void work yields no value, so a flag shows that it ran.
    std::atomic<bool> ran{false};
    testsupport::runTask(runOnWorker([&] { ran = true; }));
    EXPECT_TRUE(ran);
}
