#pragma once
// Runs a task to completion inside a nested event loop and returns its value (rethrowing its
// exception). A task that does not finish within the guard time fails the test instead of
// hanging the run.
//
//   auto rows = runTask(repo.page(chatId, 50));

#include "platform/async/task.h"
#include "tests/support/qt_print.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace testsupport {

constexpr int kTaskGuardMs = 20'000;

// Spins the event loop until `done` holds or the guard time passes; returns done().
template <typename Pred> bool spinUntil(Pred done, int guardMs = kTaskGuardMs)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    guard.start(guardMs);
    loop.exec();
    return done();
}

// Lets queued events run once (hand-overs of serial chains, queued signals).
void processEvents(int rounds = 3);

// The same, calling eachTurn on every turn of the wait (to move virtual time on, so that waits
// inside the task pass):
//   runTaskEachTurn(api.get("/x"), [&] { clock.advance(50); });
template <typename T> T runTaskEachTurn(Task<T>&& task, const std::function<void()>& eachTurn, int guardMs = kTaskGuardMs)
{
    bool finished = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto wrapper = [&]() -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                value.emplace(true);
            } else {
                value.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    auto running = wrapper();
    const bool done = spinUntil([&] {
        if (!finished && eachTurn) eachTurn();
        return finished;
    }, guardMs);
    if (!done) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <typename T> T runTask(Task<T>&& task, int guardMs = kTaskGuardMs)
{
    return runTaskEachTurn(std::move(task), {}, guardMs);
}

} // namespace testsupport
