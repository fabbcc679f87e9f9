#pragma once
// One chain of pending operations: each run() starts only after every earlier one has
// finished (success or failure). Stores use a chain instead of locks. The chain must outlive
// the operations queued on it.
//
//   SerialChain chain;
//   co_await chain.run([&]() -> Task<void> { co_await writeFile(); });

#include "platform/async/task.h"

#include <coroutine>
#include <deque>
#include <functional>

class SerialChain {
public:
    SerialChain() = default;
    SerialChain(const SerialChain&) = delete;
    SerialChain& operator=(const SerialChain&) = delete;

    template <typename Fn> auto run(Fn fn) -> decltype(fn())
    {
        co_await Turn{this};
        Release release{this};
        co_return co_await fn();
    }

    bool busy() const { return busy_; }
    int waiting() const { return static_cast<int>(waiters_.size()); }

private:
    struct Turn {
        SerialChain* chain;
        bool await_ready() noexcept
        {
            if (chain->busy_) return false;
            chain->busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { chain->waiters_.push_back(h); }
        void await_resume() noexcept {}
    };
    struct Release {
        SerialChain* chain;
        ~Release() { chain->handOver(); }
    };

    // Passes the turn to the next waiter on a fresh stack frame of the event loop.
    void handOver();

    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};
