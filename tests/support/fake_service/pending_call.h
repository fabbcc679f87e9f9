#pragma once
// A call started now and looked at later, for tests that move virtual time while a request
// is on its way.
//
//   PendingCall<Json> call(api.get("/users/me"));
//   clock.advance(14'999);  EXPECT_FALSE(call.done());
//   clock.advance(1);       ASSERT_TRUE(call.wait());  call.error<HttpError>()->kind();

#include "platform/async/task.h"
#include "tests/support/run_task.h"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace testsupport {

template <typename T> class PendingCall {
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };

public:
    explicit PendingCall(Task<T>&& task) : runner_(run(std::move(task), state_)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    bool done() const { return state_->done; }
    // Spins the event loop until the call is done; false when it did not finish in time.
    bool wait(int guardMs = kTaskGuardMs) const
    {
        auto s = state_;
        return spinUntil([s] { return s->done; }, guardMs);
    }
    bool failed() const { return state_->done && state_->error; }
    // The value; raises the call's error when it failed.
    const auto& value() const
    {
        if (state_->error) std::rethrow_exception(state_->error);
        return *state_->value;
    }
    // The error as E, or nullptr when it failed otherwise or not at all.
    template <typename E> const E* error() const
    {
        if (!state_->error) return nullptr;
        try {
            std::rethrow_exception(state_->error);
        } catch (const E& e) {
            lastError_ = std::make_shared<E>(e);
            return static_cast<const E*>(lastError_.get());
        } catch (...) {
            return nullptr;
        }
    }
    std::exception_ptr exception() const { return state_->error; }

private:
    static Task<void> run(Task<T> task, std::shared_ptr<State> s)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await task);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    Task<void> runner_;
    mutable std::shared_ptr<void> lastError_;
};

} // namespace testsupport
