#pragma once
// A one-shot result that callback code completes and coroutines await, for wrapping
// callback-style interfaces. Completing twice is ignored. Awaiters resume synchronously inside
// complete()/completeError(), in the order they started waiting.
//
//   Completer<QByteArray> done;
//   messenger.send(channel, bytes, [done](const QByteArray& r) mutable { done.complete(r); });
//   QByteArray reply = co_await done.future();

#include "platform/async/task.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

template <typename T = void> class Completer {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
        void resumeAll()
        {
            auto ws = std::move(waiters);
            waiters.clear();
            for (auto h : ws) h.resume();
        }
    };

    struct Awaiter {
        State* s;
        bool await_ready() const noexcept { return s->done(); }
        void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

public:
    template <typename U = T> requires(!std::is_void_v<U>) void complete(U value)
    {
        if (s_->done()) return;
        s_->value.emplace(std::move(value));
        s_->resumeAll();
    }
    template <typename U = T> requires std::is_void_v<U> void complete()
    {
        if (s_->done()) return;
        s_->value.emplace();
        s_->resumeAll();
    }
    void completeError(std::exception_ptr error)
    {
        if (s_->done()) return;
        s_->error = error ? error : std::make_exception_ptr(std::runtime_error("completed with a null error"));
        s_->resumeAll();
    }
    bool isCompleted() const { return s_->done(); }

    // Every awaiter gets its own copy of the value.
    Task<T> future() const
    {
        auto s = s_;
        // A named awaiter: GCC 12 may destroy a brace-initialised temporary of a co_await twice.
        Awaiter waitForResult{s.get()};
        co_await waitForResult;
        if (s->error) std::rethrow_exception(s->error);
        if constexpr (!std::is_void_v<T>) co_return T(*s->value); // a copy: see task.h
    }

private:
    std::shared_ptr<State> s_ = std::make_shared<State>();
};
